// The local signing agent and the Windows trust of its HTTPS root and CA certificates.
#include <QDebug>
#include <QFileInfo>

#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

using xcommon_detail::toNativePath;

const char kAgentProcess[] = "Tarnwick.exe";
// The thumbprints of the certificates that were shipped before each installation made its own;
// the settings written with an installation's certificates take their place.
const char kDefaultRootThumbprint[] = "F22EF0750287540564CCB3687373BCD5BA3A1FFD";
const char kDefaultCaThumbprint[] = "EE88B429CF32C3054DB9884FCAF33EB5167E876F";
// regedit imports a script of two certificates at once; this only bounds a hung one.
constexpr int kImportTimeoutMs = 30000;

QString configFile(const QString& relative) {
  return XCommon::GetAppDirPath() + "config\\" + relative;
}

QString setting(const char* key, const char* fallback) {
  QString value;
  XCommon::ReadIniValue(configFile("rootCert\\httpsroot.ini"), "HTTPSROOT", key, value);
  value = value.trimmed().toUpper();
  return value.isEmpty() ? QString(fallback) : value;
}

QString rootKeyPath() {
  return "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" +
         setting("ROOTTHUMBPRINT", kDefaultRootThumbprint) + "\\";
}

QString caKeyPath() {
  return "SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates\\" +
         setting("CATHUMBPRINT", kDefaultCaThumbprint) + "\\";
}

enum class Presence { Both, Missing, NoMachineKey };

Presence httpsCertificates() {
  const QString root = rootKeyPath(), ca = caKeyPath();
  qDebug() << "CheckAndRepairHttpsRootCert() start";
  qDebug().noquote() << root + " " + ca;
  const XRegKey machine = XCommon::GetRootKey("HKEY_LOCAL_MACHINE");
  if (!machine.valid()) {
    qWarning() << "open lm key faild";
    return Presence::NoMachineKey;
  }
  XRegKey rootKey, caKey;
  const bool hasRoot = XCommon::OpenSubKeyRead(machine, root, rootKey);
  const bool hasCa = XCommon::OpenSubKeyRead(machine, ca, caKey);
  return hasRoot && hasCa ? Presence::Both : Presence::Missing;
}

// regedit.exe with " /s" and the script in quotes, hidden, as the setup and the repair start it.
xcommon_detail::Started importRegScript(const QString& relative) {
  const QString script = configFile(relative);
  const xcommon_detail::Started s =
      xcommon_detail::shellOpen("regedit.exe", " /s \"" + script + "\"", true);
  if (!s.ok)
    qWarning().noquote() << "regedit.exe could not be started for " + script +
                                ", error=" + QString::number(s.error);
  return s;
}

}  // namespace

CHECK_RESULT XCommon::CheckLocalNewServerEx() {
  return xcommon_detail::guardedCheck([] {
    qDebug() << "CheckLocalNewServer() ----> Start()";
    QString pid;
    if (xFindProcess(kAgentProcess, pid)) {
      qDebug() << "CheckLocalNewServer() ----> xFindProcess() ok";
      return CHECK_NORMAL;
    }
    return CHECK_NEED_REPAIR;
  });
}

CHECK_RESULT XCommon::RepairLocalNewServerEx() {
  return xcommon_detail::guardedCheck([] {
    qDebug() << "CheckLocalNewServer() ----> Start()";
    QString pid;
    if (xFindProcess(kAgentProcess, pid)) {
      qDebug() << "CheckLocalNewServer() ----> xFindProcess() ok";
      return CHECK_NORMAL;
    }
    const QString installer = GetAppDirPath() + "localServer" + "\\" + "TarnwickInstall.exe";
    if (!QFileInfo(toNativePath(installer)).isFile()) {
      qWarning() << "set up Tarnwick faild-----No SetupPackage";
      return CHECK_FAILED;
    }
    qDebug().noquote() << "set up Tarnwick:" + installer;
    // An installer that cannot even be started has repaired nothing.
    return xOpenProcessEx(installer, " /S") ? CHECK_REPAIRED : CHECK_FAILED;
  });
}

CHECK_RESULT XCommon::CheckHttpsRootCert() {
  return xcommon_detail::guardedCheck([] {
    switch (httpsCertificates()) {
      case Presence::Both:
        return CHECK_NORMAL;
      case Presence::Missing:
        return CHECK_NEED_REPAIR;
      case Presence::NoMachineKey:
        break;
    }
    return CHECK_FAILED;
  });
}

CHECK_RESULT XCommon::RepairHttpsRootCert() {
  return xcommon_detail::guardedCheck([] {
    const Presence before = httpsCertificates();
    if (before == Presence::Both) return CHECK_NORMAL;
    if (before == Presence::NoMachineKey) return CHECK_FAILED;
    qDebug() << "start reg Root https";
    const xcommon_detail::Started s = importRegScript("rootCert\\httpsroot.reg");
    if (!s.ok) return CHECK_FAILED;
    // Repaired only once the certificates are there: an import that failed (a damaged script,
    // one of another installation, no rights) leaves the PC as it was.
    if (!xcommon_detail::waitForProgram(s.pid, kImportTimeoutMs))
      qWarning() << "regedit.exe has not finished the import";
    if (httpsCertificates() == Presence::Both) return CHECK_REPAIRED;
    qWarning() << "reg Root https faild: the certificates are still missing";
    return CHECK_FAILED;
  });
}

bool XCommon::ImportSm2RootReg() {
  try {
    return importRegScript("rootCert\\quolt_sm2.reg").ok;
  } catch (...) {
    return false;
  }
}

bool XCommon::ImportHttpsRootReg() {
  try {
    return importRegScript("rootCert\\httpsroot.reg").ok;
  } catch (...) {
    return false;
  }
}
