#include <QDebug>
#include <algorithm>
#include <cstring>
#include <vector>

#include "base64.h"
#include "cert_operator.h"
#include "skf_objects.h"

namespace {

// The lists are read into buffers of these sizes (bytes), as the vendors' libraries expect.
constexpr ULONG kDeviceListSize = 2048;
constexpr ULONG kApplicationListSize = 2048;
constexpr ULONG kContainerListSize = 512;
// Far beyond any certificate; a library that reports more is not believed.
constexpr ULONG kMaxCertificateSize = 1024 * 1024;
// The buffer of the one try made where a library cannot tell a certificate's length alone.
constexpr ULONG kFallbackCertificateSize = 8 * 1024;

constexpr unsigned long kExceptionCode = 0xFFFF0001;

QString base64Of(const std::vector<BYTE>& der) {
  return QString::fromLatin1(CBase64::Encode(der.data(), der.size()));
}

// One certificate of a container, whatever its size: its length first, then its bytes. A library
// that fails the length query is asked once more with a buffer of kFallbackCertificateSize.
// `size` gets the length the library reported.
ULONG exportCertificate(HCONTAINER container, BOOL signing, std::vector<BYTE>* der, ULONG* size) {
  der->clear();
  ULONG length = 0;
  ULONG rv = skf::SKF_ExportCertificate(container, signing, nullptr, &length);
  *size = length;
  if (rv != SAR_OK)
    length = kFallbackCertificateSize;
  else if (length == 0)
    return rv;
  if (length > kMaxCertificateSize) return SAR_INDATALENERR;
  der->assign(length, 0);
  rv = skf::SKF_ExportCertificate(container, signing, der->data(), &length);
  *size = length;
  der->resize(rv == SAR_OK ? std::min<size_t>(length, der->size()) : 0);
  return rv;
}

QString number(ULONG value) { return QString::number(value); }

// The certificates of one device. A failing step is logged and gives its result; what was opened
// closes as its owner goes, and the caller goes on with the next device.
ULONG exportDevice(QByteArray name, QVector<SKF_CERT_INFO>& out) {
  SkfDevice device;
  ULONG rv = skf::SKF_ConnectDev(name.data(), device.out());
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_ConnectDev() faild, rv=" + number(rv);
    return rv;
  }
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  rv = skf::SKF_GetDevInfo(device.get(), &info);
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_GetDevInfo() faild, rv=" + number(rv);
    return rv;
  }
  const QString serial = SkfSerial(info);

  char applications[kApplicationListSize];
  std::memset(applications, 0, sizeof applications);
  ULONG size = sizeof applications;
  rv = skf::SKF_EnumApplication(device.get(), applications, &size);
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_EnumApplication() faild, rv=" + number(rv);
    return rv;
  }
  const QVector<QByteArray> appNames = SkfNames(applications, size, sizeof applications);
  // Only the first application of a device holds the certificates that are listed.
  QByteArray appName = appNames.isEmpty() ? QByteArray("") : appNames.front();
  qDebug().noquote() << "SKF_EnumApplication() ok, AppName=" + QString::fromUtf8(appName);
  SkfApplication application;
  rv = skf::SKF_OpenApplication(device.get(), appName.data(), application.out());
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_OpenApplication() faild, rv=" + number(rv);
    return rv;
  }

  char containers[kContainerListSize];
  std::memset(containers, 0, sizeof containers);
  size = sizeof containers;
  rv = skf::SKF_EnumContainer(application.get(), containers, &size);
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_EnumContainer() faild, rv=" + number(rv);
    return rv;
  }
  for (QByteArray containerName : SkfNames(containers, size, sizeof containers)) {
    qDebug().noquote() << "SKF_OpenContainer() ContainerName=" + QString::fromUtf8(containerName);
    SkfContainer container;
    rv = skf::SKF_OpenContainer(application.get(), containerName.data(), container.out());
    if (rv != SAR_OK) {
      // One container that cannot be opened hides nothing else of the token.
      qWarning().noquote() << "SKF_OpenContainer() faild, rv=" + number(rv);
      continue;
    }
    std::vector<BYTE> signing, encryption;
    ULONG signingSize = 0, encryptionSize = 0;
    const ULONG rv1 = exportCertificate(container.get(), TRUE, &signing, &signingSize);
    const ULONG rv2 = exportCertificate(container.get(), FALSE, &encryption, &encryptionSize);
    qDebug().noquote() << "SKF_ExportCertificate() ret=" + number(rv1) +
                              ",sigSize=" + number(signingSize) + ",ret2=" + number(rv2) +
                              ",encSize=" + number(encryptionSize);
    if (rv1 == SAR_OK && !signing.empty()) out.push_back({base64Of(signing), serial});
    if (rv2 == SAR_OK && !encryption.empty()) out.push_back({base64Of(encryption), serial});
    container.reset();
    qDebug() << "SKF_OpenContainer() END";
  }
  application.reset();
  device.reset();
  qDebug() << "SKF_OpenContainer() END";
  return SAR_OK;
}

}  // namespace

bool CCertOperator::ExportCert(QString skfDll, QVector<SKF_CERT_INFO>& out, unsigned long& code) {
  try {
    qDebug().noquote() << "ExportCert---Start() " + skfDll;
    code = 0;
    if (skfDll.contains(QLatin1String("ahcaftp11d.dll"))) {
      qDebug().noquote() << "ExportCert---end() skip ahcaftp11d.dll" + skfDll;
      return true;
    }
    CSkfLibrary library;
    BindVendorLibrary(library, skfDll);
    if (library.Busy()) {
      qWarning().noquote() << "SKF binding busy, not walked:" + skfDll;
      code = kSkfBindingBusy;
      return false;
    }
    if (!library.ModuleHandle()) {
      qWarning().noquote() << "Load SKF DLL faild:" + skfDll;
      return false;
    }
    qDebug() << "SKF Load Ok";
    char devices[kDeviceListSize];
    std::memset(devices, 0, sizeof devices);
    ULONG size = sizeof devices;
    const ULONG rv = skf::SKF_EnumDev(TRUE, devices, &size);
    if (rv != SAR_OK) {
      qWarning().noquote() << "SKF_EnumDev faild ,rv=" + number(rv);
      code = rv;
      return false;
    }
    for (const QByteArray& name : SkfNames(devices, size, sizeof devices)) {
      // A device that fails is left out; the devices after it are still read.
      const ULONG deviceResult = exportDevice(name, out);
      if (deviceResult != SAR_OK) code = deviceResult;
    }
    qDebug() << "SKF_ConnectDev() END";
    return true;
  } catch (...) {
    code = kExceptionCode;
    return false;
  }
}
