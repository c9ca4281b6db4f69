// The agent's HTTPS root and CA certificates in Firefox's own certificate database, through the
// NSS certutil that the suite ships.
#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>

#include "platform/profile.h"
#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

using xcommon_detail::toNativePath;

// certutil answers a listing or an import of one certificate at once; this bounds a hung one.
constexpr int kCertutilTimeoutMs = 60000;

struct FirefoxCert {
  QString nickName;
  QString file;
};

QString certutilPath() { return XCommon::GetAppDirPath() + "ssl/" + "sslutil/certutil.exe"; }

bool toolPresent() {
  if (QFileInfo(toNativePath(certutilPath())).isFile()) return true;
  qWarning() << "cert until exe is null";
  return false;
}

enum class Database { Sql, Legacy, None };

Database databaseOf(const QString& profile) {
  if (QFileInfo::exists(toNativePath(profile + "/cert9.db"))) return Database::Sql;
  if (QFileInfo::exists(toNativePath(profile + "/cert8.db"))) return Database::Legacy;
  return Database::None;
}

// The three certificates in the order they are imported; Windows XP keeps its own nicknames.
QVector<FirefoxCert> firefoxCerts(bool xp) {
  const QString dir = XCommon::GetAppDirPath() + "ssl/";
  const FirefoxCert cfca{"CFCA_CA", dir + "sslcerts/cfca.cer"};
  if (xp)
    return {cfca,
            {"ssl_tarnwickroot_xp", dir + "sslcerts/rootcert.pem"},
            {"ssl_tarnwickca_xp", dir + "sslcerts/cacert.pem"}};
  return {cfca,
          {"ssl_tarnwickca", dir + "sslcerts/cacert.pem"},
          {"ssl_tarnwickroot", dir + "sslcerts/rootcert.pem"}};
}

QString quoted(const QString& s) { return "\"" + s + "\""; }

xcommon_detail::Started startImport(const QString& profile, const QString& nickName,
                                    const QString& certFile) {
  const QString tool = certutilPath();
  if (!toolPresent()) return {};
  QString params;
  switch (databaseOf(profile)) {
    case Database::Sql:
      qDebug() << "is 9 db";
      params = " -A -n " + quoted(nickName) + " -i " + quoted(certFile) + " -t " + quoted("C,C,C") +
               " -d sql:" + quoted(profile);
      break;
    case Database::Legacy:
      qDebug() << "is 8 db";
      params = " -A -n " + quoted(nickName) + " -i " + quoted(certFile) + " -t " +
               quoted("C, C, C") + " -d " + quoted(profile);
      break;
    case Database::None:
      qWarning() << "no db";
      return {};
  }
  qDebug().noquote() << "szExe=" + tool;
  qDebug().noquote() << "Cmd =" + params;
  return xcommon_detail::shellOpen(tool, params, true);
}

QString profileValue(const std::string& ini, const QString& section, const char* key) {
  return QString::fromUtf8(
      platform::profile::getString(ini, section.toStdString(), key, std::string()).c_str());
}

bool looksAbsolute(const QString& path) {
  return path.startsWith('/') || path.startsWith('\\') ||
         QRegularExpression("^[A-Za-z]:").match(path).hasMatch();
}

// Where the state of the Firefox check stands before any certificate is looked at.
enum class Firefox { Absent, NoDatabase, NoTool, Ready };

Firefox firefoxState(const QString& profile) {
  if (profile.isEmpty() || !QFileInfo::exists(toNativePath(profile))) {
    qDebug() << "str fire fox path is empty";
    return Firefox::Absent;
  }
  // A profile that Firefox has not opened yet gets its database, and our certificates, later.
  if (databaseOf(profile) == Database::None) {
    qDebug() << "no db";
    return Firefox::NoDatabase;
  }
  return toolPresent() ? Firefox::Ready : Firefox::NoTool;
}

}  // namespace

QString XCommon::GetFireFoxProfilePath() {
  try {
    QString base = GetAppDataPath();
    base = base.left(base.lastIndexOf('/'));
    const QString firefox = base + "/Mozilla/Firefox/";
    const std::string ini = toNativePath(firefox + "profiles.ini").toStdString();
    if (!QFileInfo(QString::fromStdString(ini)).isFile()) return QString();
    // The profile Firefox opens: the default of its installation, else the profile marked as
    // the default, else the first one.
    QStringList profiles;
    QString chosen, installDefault;
    for (const std::string& s : platform::profile::sectionNames(ini)) {
      const QString section = QString::fromUtf8(s.c_str());
      if (QRegularExpression("^Profile[0-9]+$").match(section).hasMatch())
        profiles << section;
      else if (section.startsWith("Install") && installDefault.isEmpty())
        installDefault = profileValue(ini, section, "Default");
    }
    for (const QString& p : profiles)
      if (!installDefault.isEmpty() && profileValue(ini, p, "Path") == installDefault) chosen = p;
    for (const QString& p : profiles)
      if (chosen.isEmpty() && profileValue(ini, p, "Default") == "1") chosen = p;
    if (chosen.isEmpty()) chosen = "Profile0";
    const QString path = profileValue(ini, chosen, "Path");
    const QString relative = profileValue(ini, chosen, "IsRelative");
    const bool isRelative = relative.isEmpty() ? !looksAbsolute(path) : relative != "0";
    return isRelative ? firefox + path : toNativePath(path);
  } catch (...) {
    return QString();
  }
}

bool XCommon::CheckFireFoxSSLCert(QString profilePath, QString nickName, QString certFile) {
  try {
    Q_UNUSED(certFile);
    if (!toolPresent()) return false;
    QString database;
    switch (databaseOf(profilePath)) {
      case Database::Sql:
        database = "sql:" + profilePath;
        break;
      case Database::Legacy:
        database = profilePath;
        break;
      case Database::None:
        qWarning() << "no db";
        return false;
    }
    return xcommon_detail::runProgram(certutilPath(), {"-L", "-n", nickName, "-d", database},
                                      kCertutilTimeoutMs) == 0;
  } catch (...) {
    return false;
  }
}

bool XCommon::ImportFireFoxSSLCert(QString profilePath, QString nickName, QString certFile) {
  try {
    return startImport(profilePath, nickName, certFile).ok;
  } catch (...) {
    return false;
  }
}

CHECK_RESULT XCommon::CheckFireFoxSSLCerts() {
  return xcommon_detail::guardedCheck([] {
    const QString profile = GetFireFoxProfilePath();
    switch (firefoxState(profile)) {
      case Firefox::Absent:
      case Firefox::NoDatabase:
        return CHECK_NORMAL;
      case Firefox::NoTool:
        return CHECK_FAILED;
      case Firefox::Ready:
        break;
    }
    const bool xp = IsXP();
    qDebug() << (xp ? "is xp" : "is not xp");
    QStringList answers;
    bool all = true;
    for (const FirefoxCert& c : firefoxCerts(xp)) {
      const bool present = CheckFireFoxSSLCert(profile, c.nickName, c.file);
      answers << QString::number(present ? 1 : 0);
      all = all && present;
    }
    // Logged in the order CFCA, root, CA.
    if (!xp) answers.swapItemsAt(1, 2);
    qDebug().noquote() << "CheckFoxResult:" + answers.join(",");
    return all ? CHECK_NORMAL : CHECK_NEED_REPAIR;
  });
}

CHECK_RESULT XCommon::RepairFireFoxSSLCerts() {
  return xcommon_detail::guardedCheck([] {
    const QString profile = GetFireFoxProfilePath();
    switch (firefoxState(profile)) {
      case Firefox::Absent:
      case Firefox::NoDatabase:
        return CHECK_NORMAL;
      case Firefox::NoTool:
        return CHECK_FAILED;
      case Firefox::Ready:
        break;
    }
    const bool xp = IsXP();
    qDebug() << (xp ? "is xp" : "is not xp");
    bool imported = false;
    for (const FirefoxCert& c : firefoxCerts(xp)) {
      if (CheckFireFoxSSLCert(profile, c.nickName, c.file)) continue;
      const xcommon_detail::Started s = startImport(profile, c.nickName, c.file);
      if (!s.ok) return CHECK_FAILED;
      // One import at a time: certutil locks the database while it writes.
      if (!xcommon_detail::waitForProgram(s.pid, kCertutilTimeoutMs))
        qWarning().noquote() << "certutil has not finished importing " + c.nickName;
      imported = true;
    }
    if (!imported) return CHECK_NORMAL;
    for (const FirefoxCert& c : firefoxCerts(xp)) {
      if (!CheckFireFoxSSLCert(profile, c.nickName, c.file)) {
        qWarning().noquote() << "CheckFoxResult: " + c.nickName + " is still missing";
        return CHECK_FAILED;
      }
    }
    return CHECK_REPAIRED;
  });
}
