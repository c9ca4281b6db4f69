#include <QDebug>
#include <algorithm>
#include <cstring>
#include <vector>

#include "base64.h"
#include "cert_operator.h"
#include "skf_library.h"

namespace {

// The lists are read into buffers of these sizes (bytes), as the vendors' libraries expect.
constexpr ULONG kDeviceListSize = 2048;
constexpr ULONG kApplicationListSize = 2048;
constexpr ULONG kContainerListSize = 512;
// Far beyond any certificate; a library that reports more is not believed.
constexpr ULONG kMaxCertificateSize = 1024 * 1024;

constexpr unsigned long kExceptionCode = 0xFFFF0001;

// The names of a list in the standard's form, read within both the length the library reported
// and the buffer: a library that reports too much, or ends no name, cannot make the walk read
// past either.
QVector<QByteArray> namesOf(const char* list, ULONG reported, ULONG bufferSize) {
  const ULONG limit = std::min(reported, bufferSize);
  QVector<QByteArray> names;
  for (ULONG at = 0; at < limit;) {
    const size_t n = strnlen(list + at, limit - at);
    if (n == 0) break;
    names.push_back(QByteArray(list + at, int(n)));
    at += ULONG(n) + 1;
  }
  return names;
}

QString base64Of(const std::vector<BYTE>& der) {
  CBase64 encoder;
  for (size_t at = 0; at < der.size(); at += 48)
    encoder.Feed(der.data() + at, std::min<size_t>(48, der.size() - at));
  return QString::fromLatin1(encoder.Finish());
}

// One certificate of a container, whatever its size: its length first, then its bytes. `size`
// gets the length the library reported.
ULONG exportCertificate(HCONTAINER container, BOOL signing, std::vector<BYTE>* der, ULONG* size) {
  der->clear();
  ULONG length = 0;
  ULONG rv = skf::SKF_ExportCertificate(container, signing, nullptr, &length);
  *size = length;
  if (rv != SAR_OK || length == 0) return rv;
  if (length > kMaxCertificateSize) return SAR_INDATALENERR;
  der->assign(length, 0);
  rv = skf::SKF_ExportCertificate(container, signing, der->data(), &length);
  *size = length;
  der->resize(rv == SAR_OK ? std::min<size_t>(length, der->size()) : 0);
  return rv;
}

QString number(ULONG value) { return QString::number(value); }

// The certificates of one device. A failing step is logged, closes what it opened and gives its
// result; the caller goes on with the next device.
ULONG exportDevice(QByteArray name, QVector<SKF_CERT_INFO>& out) {
  DEVHANDLE device = nullptr;
  ULONG rv = skf::SKF_ConnectDev(name.data(), &device);
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_ConnectDev() faild, rv=" + number(rv);
    return rv;
  }
  DEVINFO info;
  std::memset(&info, 0, sizeof info);
  rv = skf::SKF_GetDevInfo(device, &info);
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_GetDevInfo() faild, rv=" + number(rv);
    skf::SKF_DisConnectDev(device);
    return rv;
  }
  const QString serial = QString::fromUtf8(
      info.SerialNumber, int(strnlen(info.SerialNumber, sizeof info.SerialNumber)));

  char applications[kApplicationListSize];
  std::memset(applications, 0, sizeof applications);
  ULONG size = sizeof applications;
  rv = skf::SKF_EnumApplication(device, applications, &size);
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_EnumApplication() faild, rv=" + number(rv);
    skf::SKF_DisConnectDev(device);
    return rv;
  }
  const QVector<QByteArray> appNames = namesOf(applications, size, sizeof applications);
  // Only the first application of a device holds the certificates that are listed.
  QByteArray appName = appNames.isEmpty() ? QByteArray("") : appNames.front();
  qDebug().noquote() << "SKF_EnumApplication() ok, AppName=" + QString::fromUtf8(appName);
  HAPPLICATION application = nullptr;
  rv = skf::SKF_OpenApplication(device, appName.data(), &application);
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_OpenApplication() faild, rv=" + number(rv);
    skf::SKF_DisConnectDev(device);
    return rv;
  }

  char containers[kContainerListSize];
  std::memset(containers, 0, sizeof containers);
  size = sizeof containers;
  rv = skf::SKF_EnumContainer(application, containers, &size);
  if (rv != SAR_OK) {
    qWarning().noquote() << "SKF_EnumContainer() faild, rv=" + number(rv);
    skf::SKF_CloseApplication(application);
    skf::SKF_DisConnectDev(device);
    return rv;
  }
  for (QByteArray container : namesOf(containers, size, sizeof containers)) {
    qDebug().noquote() << "SKF_OpenContainer() ContainerName=" + QString::fromUtf8(container);
    HCONTAINER handle = nullptr;
    rv = skf::SKF_OpenContainer(application, container.data(), &handle);
    if (rv != SAR_OK) {
      // One container that cannot be opened hides nothing else of the token.
      qWarning().noquote() << "SKF_OpenContainer() faild, rv=" + number(rv);
      continue;
    }
    std::vector<BYTE> signing, encryption;
    ULONG signingSize = 0, encryptionSize = 0;
    const ULONG rv1 = exportCertificate(handle, TRUE, &signing, &signingSize);
    const ULONG rv2 = exportCertificate(handle, FALSE, &encryption, &encryptionSize);
    qDebug().noquote() << "SKF_ExportCertificate() ret=" + number(rv1) +
                              ",sigSize=" + number(signingSize) + ",ret2=" + number(rv2) +
                              ",encSize=" + number(encryptionSize);
    if (rv1 == SAR_OK && !signing.empty()) out.push_back({base64Of(signing), serial});
    if (rv2 == SAR_OK && !encryption.empty()) out.push_back({base64Of(encryption), serial});
    skf::SKF_CloseContainer(handle);
    qDebug() << "SKF_OpenContainer() END";
  }
  skf::SKF_CloseApplication(application);
  skf::SKF_DisConnectDev(device);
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
    bool unload = true;
    if (skfDll.contains(QLatin1String("SKF_IB_WS.dll"))) {
      // That vendor's library must stay in the process once it has been loaded.
      qDebug().noquote() << "Find SKF_IB_WS.dll " + skfDll;
      unload = false;
    }
    CSkfLibrary library;
    library.Load(reinterpret_cast<const char16_t*>(skfDll.utf16()), unload);
    if (!library.ModuleHandle()) {
      qWarning().noquote() << "Load SKF DLL faild:" + skfDll;
      library.Release();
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
      library.Release();
      return false;
    }
    for (const QByteArray& name : namesOf(devices, size, sizeof devices)) {
      // A device that fails is left out; the devices after it are still read.
      const ULONG deviceResult = exportDevice(name, out);
      if (deviceResult != SAR_OK) code = deviceResult;
    }
    qDebug() << "SKF_ConnectDev() END";
    library.Release();
    return true;
  } catch (...) {
    code = kExceptionCode;
    return false;
  }
}
