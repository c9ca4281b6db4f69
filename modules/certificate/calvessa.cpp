// The certificate module: the certificates of every token that the configured CSPs' token
// libraries reach, and the PIN change, behind the module interface.
#include <QDebug>
#include <new>

#include "cert_operator.h"
#include "velmora_modules.h"
#include "xcommon.h"

namespace {

constexpr unsigned int kExceptionCode = 0x80010001;

const char kProviders32[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
const char kProviders64[] = "SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\";

// Windows paths name one file whatever their letter case and separators.
bool samePath(QString a, QString b) {
  a.replace('/', '\\');
  b.replace('/', '\\');
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

Calvessa::Calvessa() = default;
Calvessa::Calvessa(const Calvessa& other) = default;
Calvessa& Calvessa::operator=(const Calvessa& other) = default;
Calvessa::~Calvessa() = default;

bool Calvessa::SetCertList(QVector<t_cert_info>& out) {
  try {
    out.clear();
    for (const t_cert_info& info : m_certList) out.append(info);
    return true;
  } catch (...) {
    return false;
  }
}

bool Calvessa::GetCertList(QVector<t_cert_info>& out, int& err) {
  try {
    qDebug() << "GetCertList:: start-----";
    out.clear();
    m_certList.clear();
    // On failure the libraries of the last list that could be read stay in use.
    GetCfgDLLList();
    qDebug() << "GetSKFDLLList size" << m_skfList.size();
    for (const t_skf_dll& library : m_skfList) {
      qDebug().noquote() << "link :" + library.skfPath;
      CCertOperator op;
      QVector<SKF_CERT_INFO> exported;
      unsigned long code = 0;
      if (!op.ExportCert(library.skfPath, exported, code)) continue;
      for (const SKF_CERT_INFO& cert : exported) {
        t_cert_info info;
        info.devSerial = cert.devSerial;
        // A certificate that cannot be parsed is listed with what parsing did not reach empty.
        op.ParseCert(cert.cert, info);
        info.cspName = library.cspName;
        info.certBase64 = cert.cert;
        info.skfPath = library.skfPath;
        out.append(info);
        m_certList.append(info);
      }
    }
    err = 0;
    return true;
  } catch (...) {
    err = int(kExceptionCode);
    return false;
  }
}

bool Calvessa::ChangePin(QString skfDll, QString oldPin, QString newPin, QString& errText) {
  CCertOperator op;
  return op.ChangePin(skfDll, oldPin, newPin, errText);
}

bool Calvessa::ChangePinEx(QString skfDll, QString devSerial, QString oldPin, QString newPin,
                           QString& errText) {
  CCertOperator op;
  return op.ChangePinEx(skfDll, devSerial, oldPin, newPin, errText);
}

// The current user's personal certificate store has no counterpart on this machine: it holds
// no certificate.
bool Calvessa::GetRSAListInStore(QVector<t_cert_info>& out, int& err) {
  (void)err;
  try {
    qDebug() << "start GetRSAListInStore----";
    out.clear();
    qDebug() << "end  GetRSAListInStore----get RSA certSize=" << out.size();
    return true;
  } catch (...) {
    qDebug() << "GetRSAListInStore end Exception";
    return false;
  }
}

bool Calvessa::GetRSAListByCSP(QVector<t_cert_info>& out) {
  try {
    // Nothing fills the provider list, so there is nothing to list from it.
    out.clear();
    return true;
  } catch (...) {
    return false;
  }
}

bool Calvessa::GetCfgDLLList() {
  qDebug() << "GetCfgDLLList start";
  const QString providers = QLatin1String(XCommon::Is64BitSystem() ? kProviders64 : kProviders32);
  QVector<t_driver_info> drivers;
  if (!XCommon::ParseDriversXml(XCommon::GetAppDirPath() + "config\\" + "driverCfg.xml", drivers))
    return false;
  QStringList cspNames;
  for (const t_driver_info& driver : drivers) {
    cspNames << driver.cspName;
    qDebug().noquote() << driver.cspName + ",";
  }
  const XRegKey root = XCommon::GetRootKey("HKEY_LOCAL_MACHINE");
  if (!root.valid()) return false;
  m_skfList.clear();
  m_cspList.clear();
  for (const QString& cspName : cspNames) {
    XRegKey key;
    if (!XCommon::OpenSubKeyRead(root, providers + cspName, key)) continue;
    QString path;
    XCommon::QueryRegStringValue(key, "SKFImage Path", path);
    if (path.isEmpty()) XCommon::QueryRegStringValue(key, "SKFImagePath", path);
    if (path.isEmpty()) continue;
    QString expanded;
    XCommon::ExpandEnvPath(path, expanded);
    // A library named twice (the same CSP listed again, or two CSPs of one library) is walked
    // once, so its tokens' certificates are listed once. The first CSP of the driver list that
    // names it keeps it: its name is the one that reaches the records (t_cert_info::cspName).
    bool listed = false;
    for (const t_skf_dll& entry : m_skfList) listed = listed || samePath(entry.skfPath, expanded);
    if (listed) continue;
    t_skf_dll entry;
    entry.cspName = cspName;
    entry.skfPath = expanded;
    m_skfList.append(entry);
  }
  return true;
}

extern "C" __attribute__((visibility("default"))) Calvessa* getDllObject() {
  try {
    return new (std::nothrow) Calvessa();
  } catch (...) {
    return nullptr;
  }
}
