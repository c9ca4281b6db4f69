// The INI files of the suite.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include "platform/paths.h"
#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

const char kIniCodec[] = "GB2312";
const char kClientSection[] = "CLIENT_SECTION";

QString configFile(const QString& name) { return XCommon::GetAppDirPath() + "config\\" + name; }

// A file without any write bit is what the Windows read-only attribute stands for here; it holds
// for every user, so a write to it must fail also when the process could force it.
bool isReadOnlyFile(const QString& nativePath) {
  QFileInfo info(nativePath);
  if (!info.exists() || !info.isFile()) return false;
  const QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
  return (info.permissions() & anyWrite) == 0;
}

}  // namespace

namespace xcommon_detail {

QString toNativePath(const QString& windowsPath) {
  QString p = windowsPath;
  p.replace('\\', '/');
  return QString::fromStdString(platform::paths::toNative(p.toStdString()));
}

}  // namespace xcommon_detail

bool XCommon::ReadIniValue(QString file, QString section, QString key, QString& value) {
  if (file.isEmpty() || key.isEmpty()) return false;
  return xcommon_detail::guard(false, [&]() -> bool {
    QSettings settings(xcommon_detail::toNativePath(file), QSettings::IniFormat);
    settings.setIniCodec(kIniCodec);
    const QVariant v = settings.value(section + "/" + key);
    // An unquoted value with commas comes back as a list, whose text form would be empty.
    if (v.type() == QVariant::StringList)
      value = v.toStringList().join(",");
    else
      value = v.toString();
    return true;
  });
}

bool XCommon::WriteIniValue(QString file, QString section, QString key, QString value) {
  if (file.isEmpty() || key.isEmpty()) return false;
  return xcommon_detail::guard(false, [&]() -> bool {
    const QString path = xcommon_detail::toNativePath(file);
    if (isReadOnlyFile(path)) return false;
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec(kIniCodec);
    settings.beginGroup(section);
    settings.setValue(key, value);
    settings.endGroup();
    // Written now, so that a file that cannot be written is reported instead of lost silently.
    settings.sync();
    return settings.status() == QSettings::NoError;
  });
}

bool XCommon::ReadServerInfo(t_server_info& info) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const QString file = configFile("serverInfo.ini");
    ReadIniValue(file, "SERVER", "ADDRESS", info.address);
    ReadIniValue(file, "SERVER", "PORT", info.port);
    ReadIniValue(file, "API", "GETMSGLIST", info.getMsgList);
    ReadIniValue(file, "API", "GETMSG", info.getMsg);
    ReadIniValue(file, "API", "GETDELAYURL", info.getDelayUrl);
    ReadIniValue(file, "API", "GETVERSIONINFO", info.getVersionInfo);
    ReadIniValue(file, "API", "DOWNLOADVERSION", info.downloadVersion);
    ReadIniValue(file, "API", "REPORTURL", info.reportUrl);
    return true;
  });
}

bool XCommon::ReadClientCfg(t_client_cfg& cfg) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const QString file = configFile("clientCfg.ini");
    ReadIniValue(file, kClientSection, "LOG_LEVEL", cfg.logLevel);
    ReadIniValue(file, kClientSection, "AUTOSTART", cfg.autoStart);
    ReadIniValue(file, kClientSection, "UKEYSTART", cfg.ukeyStart);
    ReadIniValue(file, kClientSection, "SPARKURL", cfg.sparkUrl);
    ReadIniValue(file, kClientSection, "COMPANY", cfg.company);
    ReadIniValue(file, kClientSection, "COMPANYURL", cfg.companyUrl);
    ReadIniValue(file, kClientSection, "SPARKNAME", cfg.sparkName);
    ReadIniValue(file, kClientSection, "SOFTNAME", cfg.softName);
    ReadIniValue(file, kClientSection, "LASTCHECKTIME", cfg.lastCheckTime);
    ReadIniValue(file, kClientSection, "PROJECT_ID", cfg.projectId);
    ReadIniValue(file, kClientSection, "APP_NAME", cfg.appName);
    return true;
  });
}

bool XCommon::WriteLastCheckTime(QString time) {
  return xcommon_detail::guard(false, [&]() -> bool {
    return WriteIniValue(configFile("clientCfg.ini"), kClientSection, "LASTCHECKTIME", time);
  });
}

bool XCommon::WriteAppDataClientCfg(QString key, QString value) {
  return xcommon_detail::guard(false, [&]() -> bool {
    // The token watcher reads this copy from "<app data folder>config\clientCfg.ini": the folder
    // name is the application-data folder's own name with "config" appended.
    const QString file = GetAppDataPath() + "config\\" + "clientCfg.ini";
    if (!QFileInfo::exists(xcommon_detail::toNativePath(file))) return true;
    return WriteIniValue(file, kClientSection, key, value);
  });
}

namespace {
// The assistant's per-user copy, whichever program of the suite asks: the folder is the roaming
// folder's "Velmora" with "config" appended, as the token watcher looks for it.
QString userClientCfg() {
  const QString appData = XCommon::GetAppDataPath();
  return appData.left(appData.lastIndexOf('/')) + "/Velmoraconfig\\clientCfg.ini";
}
}  // namespace

bool XCommon::ReadUserClientSwitch(QString key, QString& value) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const QString user = userClientCfg();
    const QString file =
        QFileInfo::exists(xcommon_detail::toNativePath(user)) ? user : configFile("clientCfg.ini");
    return ReadIniValue(file, kClientSection, key, value);
  });
}

bool XCommon::WriteUserClientSwitch(QString key, QString value) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const QString user = userClientCfg();
    const QString nativeUser = xcommon_detail::toNativePath(user);
    if (!QFileInfo::exists(nativeUser)) {
      const QString shipped = xcommon_detail::toNativePath(configFile("clientCfg.ini"));
      if (!QDir().mkpath(QFileInfo(nativeUser).absolutePath())) return false;
      // Without a shipped file the copy starts empty and holds only what is written.
      if (QFileInfo::exists(shipped)) {
        // The copy keeps the shipped file's rights, which may be read-only for the user.
        if (!QFile::copy(shipped, nativeUser)) return false;
        QFile::setPermissions(nativeUser, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      }
    }
    return WriteIniValue(user, kClientSection, key, value);
  });
}

void XCommon::ReadLocalVersion(QString& version) {
  xcommon_detail::guard(
      [&] { ReadIniValue(configFile("version.ini"), "VERSIONINFO", "VER", version); });
}

bool XCommon::ReadStubValue(QString& /*value*/) { return false; }

QString XCommon::GetUpdateAuthorization() {
  // Deployments that never set their own value keep the one the server was set up with.
  static const char kDefaultAuthorization[] = "807192";
  return xcommon_detail::guard(QString(kDefaultAuthorization), [&]() -> QString {
    QString value;
    ReadIniValue(configFile("serverInfo.ini"), "SERVER", "AUTHORIZATION", value);
    return value.isEmpty() ? QString(kDefaultAuthorization) : value;
  });
}

QString XCommon::GetHomeUrl() {
  static const char kDefaultHomeUrl[] = "http://www.velmora.cn";
  return xcommon_detail::guard(QString(kDefaultHomeUrl), [&]() -> QString {
    QString url;
    ReadIniValue(configFile("clientCfg.ini"), kClientSection, "HOMEURL", url);
    url = url.trimmed();
    // Pages are appended to it with a leading "/" of their own.
    while (url.endsWith('/')) url.chop(1);
    return url.isEmpty() ? QString(kDefaultHomeUrl) : url;
  });
}
