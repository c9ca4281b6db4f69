// The token drivers' environment (program files, the CSPs' SKF libraries), device paths,
// environment variables in configured paths, and the token watcher's uninstaller.
#include <QDebug>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/usb.h"
#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

using xcommon_detail::toNativePath;

const char kSkfValue[] = "SKFImage Path";
const char kSkfValueOld[] = "SKFImagePath";
const char kServiceUninstallKey[] = "{3226E63B-5199-44A3-AA18-6E9A683CB59A}";

QString providerKey(const QString& cspName) {
  return (XCommon::Is64BitSystem()
              ? "SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\"
              : "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") +
         cspName;
}

QString configuredSkfPath(const t_driver_info& driver) {
  return XCommon::Is64BitSystem() ? driver.skfpathx64 : driver.skfpathx86;
}

bool existsOnPc(const QString& windowsPath) { return QFileInfo::exists(toNativePath(windowsPath)); }

// A token library that a CSP names or that the driver list configures is of use only when the
// file is there: a registry value alone does not make a driver.
bool libraryFilePresent(const QString& windowsPath) {
  QString expanded;
  if (!XCommon::ExpandEnvPath(windowsPath, expanded) || expanded.isEmpty()) return false;
  return QFileInfo(toNativePath(expanded)).isFile();
}

QString readString(const XRegKey& key, const char* name) {
  QString value;
  XCommon::QueryRegStringValue(key, name, value);
  return value;
}

bool openCsp(const QString& cspName, XRegKey& key) {
  return XCommon::OpenSubKeyRead(XCommon::GetRootKey("HKEY_LOCAL_MACHINE"), providerKey(cspName),
                                 key);
}

// One variable as the emulated PC's ExpandEnvironmentStrings gives it, else from the process
// environment, names without regard to case; null when it is not set.
QString variable(const QString& name) {
  const std::string token = "%" + name.toStdString() + "%";
  const std::string expanded = platform::paths::expandEnvironment(token);
  if (expanded != token) return QString::fromStdString(expanded);
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& key : env.keys())
    if (key.compare(name, Qt::CaseInsensitive) == 0) return env.value(key);
  return QString();
}

bool isWindowsInstaller(const QString& program) {
  QString name = program.mid(program.lastIndexOf(QRegularExpression("[\\\\/]")) + 1).toLower();
  return name == "msiexec.exe" || name == "msiexec";
}

}  // namespace

bool XCommon::CheckDriverInstallPath(QString path) {
  try {
    qDebug().noquote() << "CheckDriverInstallPath() ----->start()" + path;
    if (path.isEmpty()) {
      qDebug() << "CheckDriverInstallPath() ---faild, isEmpty";
      return true;
    }
    const QString drive = xcommon_detail::systemDrive();
    if (path.contains("Program Files")) {
      if (existsOnPc(drive + path)) return true;
      return existsOnPc(drive + QString(path).replace("Program Files", "Program Files (x86)"));
    }
    if (path.contains("System32") && Is64BitSystem()) {
      if (existsOnPc(drive + path)) return true;
      return existsOnPc(drive + QString(path).replace("System32", "SysWOW64"));
    }
    return false;
  } catch (...) {
    return false;
  }
}

CHECK_RESULT XCommon::CheckSKFImagePath(QString cspName) {
  return xcommon_detail::guardedCheck([&] {
    qDebug().noquote() << "CheckSKFImagePath()---->strCspName=" + cspName;
    XRegKey key;
    if (!openCsp(cspName, key)) return CHECK_NORMAL;
    if (!readString(key, kSkfValue).isEmpty()) {
      qDebug() << "CheckSKFImagePath()---->Ok";
      return CHECK_NORMAL;
    }
    return readString(key, kSkfValueOld).isEmpty() ? CHECK_NEED_REPAIR : CHECK_NORMAL;
  });
}

CHECK_RESULT XCommon::CheckSKFImagePathEx(t_driver_info driver) {
  return xcommon_detail::guardedCheck([&] {
    qDebug().noquote() << "CheckSKFImagePath()---->strCspName=" + driver.cspName;
    const QString configured = configuredSkfPath(driver);
    if (configured.isEmpty()) return CHECK_NORMAL;
    XRegKey key;
    if (!openCsp(driver.cspName, key)) return CHECK_NORMAL;
    const QString current = readString(key, kSkfValue);
    if (!current.isEmpty() && current.compare(configured, Qt::CaseInsensitive) == 0 &&
        libraryFilePresent(current)) {
      qDebug() << "CheckSKFImagePath()---->Ok";
      return CHECK_NORMAL;
    }
    qDebug() << "SKFImage Path is empty()";
    return CHECK_NEED_REPAIR;
  });
}

CHECK_RESULT XCommon::CheckAndRepairSKFPath(t_driver_info driver) {
  return xcommon_detail::guardedCheck([&] {
    qDebug().noquote() << "CheckSKFImagePath()---->strCspName=" + driver.cspName;
    const QString configured = configuredSkfPath(driver);
    // Nothing is configured for this machine: there is nothing to put right, and an empty path
    // would only take a working library away from the CSP.
    if (configured.isEmpty()) return CHECK_NORMAL;
    XRegKey key;
    if (!OpenSubKeyWrite(GetRootKey("HKEY_LOCAL_MACHINE"), providerKey(driver.cspName), key)) {
      qWarning() << "OpenSubKeyWrite failed";
      return CHECK_FAILED;
    }
    const QString current = readString(key, kSkfValue);
    qDebug().noquote() << "strSKFDllPath=" + current + ",strRightSKFPath=" + configured;
    // Pointing the CSP at a library that is not there would only move the failure to the first
    // token operation; the driver has to be installed again.
    if (!libraryFilePresent(configured)) {
      qWarning().noquote() << "CheckSKFImagePath()---->the library " + configured + " is missing";
      return CHECK_FAILED;
    }
    // The same judgement as the check, so that a repaired PC checks normal.
    if (!current.isEmpty() && current.compare(configured, Qt::CaseInsensitive) == 0)
      return CHECK_NORMAL;
    if (SetRegStringValue(key, kSkfValue, configured)) {
      qDebug() << "CheckSKFImagePath()---->repair_ok";
      return CHECK_REPAIRED;
    }
    qWarning() << "CheckSKFImagePath()---->repair_fail";
    return CHECK_FAILED;
  });
}

bool XCommon::CheckDriverSKFLibraryFile(t_driver_info driver) {
  try {
    const QString configured = configuredSkfPath(driver);
    if (configured.isEmpty() || libraryFilePresent(configured)) return true;
    qDebug().noquote() << "CheckDriverSKFLibraryFile : " + configured + " is missing";
    return false;
  } catch (...) {
    return false;
  }
}

bool XCommon::GetSkfDllFilePath(QString cspName, QString& path) {
  try {
    qDebug().noquote() << QString::fromUtf8("GetSkfDllFilePath()---获取这个csp下面的skf dllpath:") +
                              cspName;
    path.clear();
    qDebug() << (Is64BitSystem() ? "is 64wei" : "is 32wei");
    QVector<t_driver_info> drivers;
    if (!ParseDriversXml(GetAppDirPath() + "config\\" + "driverCfg.xml", drivers)) return false;
    QString names;
    for (const t_driver_info& d : drivers) names += d.cspName + ",";
    qDebug().noquote() << names;
    XRegKey key;
    if (openCsp(cspName, key)) {
      path = readString(key, kSkfValue);
      if (path.isEmpty()) path = readString(key, kSkfValueOld);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool XCommon::CheckDriverSKFDllIsExist(QString cspName) {
  try {
    if (cspName.isEmpty()) return true;
    qDebug().noquote() << "CheckDriverSKFDllIsExist : " + cspName;
    QString path;
    GetSkfDllFilePath(cspName, path);
    return !path.isEmpty();
  } catch (...) {
    return false;
  }
}

void XCommon::GetVidPidFromDevPath(QString devPath, QString& vidPid) {
  try {
    vidPid = QString::fromStdString(platform::usb::identityOf(devPath.toStdString()));
  } catch (...) {
  }
}

bool XCommon::ExpandEnvPath(QString text, QString& result) {
  try {
    // As ExpandEnvironmentStrings: every %NAME% that is set is replaced, the rest stays as it
    // is, and a "%" without its partner is plain text.
    result.clear();
    int at = 0;
    while (at < text.size()) {
      const int open = text.indexOf('%', at);
      const int close = open < 0 ? -1 : text.indexOf('%', open + 1);
      if (close < 0) break;
      result += text.mid(at, open - at);
      const QString name = text.mid(open + 1, close - open - 1);
      const QString value = name.isEmpty() ? QString() : variable(name);
      if (value.isNull()) {
        // Not set: the text stays, and the closing "%" may open the next name.
        result += text.mid(open, close - open);
        at = close;
      } else {
        result += value;
        at = close + 1;
      }
    }
    result += text.mid(at);
    return true;
  } catch (...) {
    return false;
  }
}

QString XCommon::getVelmoraServiceUninstall() {
  try {
    qDebug() << "getVelmoraServiceUninstall";
    QString command;
    if (!GetSoftUnInstallPath(kServiceUninstallKey, command)) return QString();
    return command;
  } catch (...) {
    return QString();
  }
}

bool XCommon::UninstallVelmoraService() {
  try {
    return RunUninstaller(getVelmoraServiceUninstall());
  } catch (...) {
    return false;
  }
}

void XCommon::SplitCommandLine(QString command, QString& program, QString& arguments) {
  try {
    program.clear();
    arguments.clear();
    const QString text = command.trimmed();
    if (text.startsWith('"')) {
      const int close = text.indexOf('"', 1);
      program = close < 0 ? text.mid(1) : text.mid(1, close - 1);
      arguments = close < 0 ? QString() : text.mid(close + 1).trimmed();
      return;
    }
    if (QFileInfo(toNativePath(text)).isFile()) {
      program = text;
      return;
    }
    const int blank = text.indexOf(QRegularExpression("[ \\t]"));
    program = blank < 0 ? text : text.left(blank);
    arguments = blank < 0 ? QString() : text.mid(blank + 1).trimmed();
  } catch (...) {
  }
}

bool XCommon::RunUninstaller(QString command) {
  try {
    QString program, arguments;
    SplitCommandLine(command, program, arguments);
    if (program.isEmpty()) {
      qWarning() << "RunUninstaller: no uninstall command";
      return false;
    }
    // Silent: the Windows Installer's own switch for its packages, the setups' /S otherwise.
    const QString silent = isWindowsInstaller(program) ? "/qn" : "/S";
    const QString params = arguments.isEmpty() ? " " + silent : arguments + " " + silent;
    const xcommon_detail::Started s = xcommon_detail::shellOpen(program, params, true);
    if (!s.ok)
      qWarning().noquote() << "RunUninstaller: cannot start " + program +
                                  ", error=" + QString::number(s.error);
    return s.ok;
  } catch (...) {
    return false;
  }
}
