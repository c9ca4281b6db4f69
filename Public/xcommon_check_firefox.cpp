// The agent's HTTPS root and CA certificates in Firefox's own certificate database, through the
// NSS certutil that the suite ships.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVector>

#include "platform/profile.h"
#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

using xcommon_detail::toNativePath;

// certutil answers a listing or an import of one certificate at once; this bounds a hung one.
constexpr int kCertutilTimeoutMs = 60000;

// Trusted to issue TLS server certificates, and for nothing else: the agent's root signs only
// the agent's own certificate.
constexpr char kTrust[] = "C,,";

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
      params = " -A -n " + quoted(nickName) + " -i " + quoted(certFile) + " -t " + quoted(kTrust) +
               " -d sql:" + quoted(profile);
      break;
    case Database::Legacy:
      qDebug() << "is 8 db";
      params = " -A -n " + quoted(nickName) + " -i " + quoted(certFile) + " -t " + quoted(kTrust) +
               " -d " + quoted(profile);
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

// ---- Judging the profile by the certificates themselves ----
//
// A nickname alone says nothing: after a reinstall made new agent certificates the profile still
// holds the old ones under the same names, and a user may have taken the trust away. An entry
// counts only when it is the shipped certificate itself (the same DER) and is trusted to vouch
// for TLS servers; the agent's leaf must then verify against the profile.

// The database argument of certutil for the profile; empty for a profile without a database.
QString databaseArgument(const QString& profile) {
  switch (databaseOf(profile)) {
    case Database::Sql:
      return "sql:" + profile;
    case Database::Legacy:
      return profile;
    case Database::None:
      break;
  }
  return QString();
}

// Every certificate of a PEM text (or the one of a DER file), each as DER.
QList<QByteArray> certificatesOf(const QByteArray& data) {
  QList<QByteArray> ders;
  auto keep = [&](X509* x) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(x, &out);
    if (n > 0) ders << QByteArray(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    X509_free(x);
  };
  if (data.contains("-----BEGIN")) {
    BIO* bio = BIO_new_mem_buf(data.constData(), data.size());
    if (!bio) return ders;
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) keep(x);
    BIO_free(bio);
    ERR_clear_error();
    return ders;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.constData());
  if (X509* x = d2i_X509(nullptr, &p, data.size())) keep(x);
  ERR_clear_error();
  return ders;
}

QByteArray certificateDer(const QString& file) {
  QFile f(toNativePath(file));
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  const QList<QByteArray> ders = certificatesOf(f.read(1024 * 1024));
  return ders.isEmpty() ? QByteArray() : ders.first();
}

// Runs certutil with its output written to a file of its own; null when it failed.
QByteArray certutilOutput(QStringList args) {
  QTemporaryDir dir;
  if (!dir.isValid()) return QByteArray();
  const QString out = dir.filePath("out");
  args << "-o" << out;
  if (xcommon_detail::runProgram(certutilPath(), args, kCertutilTimeoutMs) != 0)
    return QByteArray();
  QFile f(out);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray("");
  return f.readAll();
}

// The certificates that the database keeps under the nickname.
QList<QByteArray> entriesOf(const QString& db, const QString& nickName) {
  return certificatesOf(certutilOutput({"-L", "-n", nickName, "-a", "-d", db}));
}

// Whether NSS takes the entry as a CA that vouches for TLS servers, by its own trust or its
// issuer's: a user who took that trust away makes this false.
bool trustedForTls(const QString& db, const QString& nickName) {
  return xcommon_detail::runProgram(certutilPath(), {"-V", "-u", "L", "-n", nickName, "-d", db},
                                    kCertutilTimeoutMs) == 0;
}

enum class Entry { Missing, Other, Untrusted, Trusted };

Entry entryState(const QString& db, const QString& nickName, const QByteArray& der) {
  if (der.isEmpty()) return Entry::Missing;
  const QList<QByteArray> held = entriesOf(db, nickName);
  if (held.isEmpty()) return Entry::Missing;
  if (held.size() != 1 || held.first() != der) return Entry::Other;
  return trustedForTls(db, nickName) ? Entry::Trusted : Entry::Untrusted;
}

// Puts the shipped certificate under its nickname with the trust it needs, replacing whatever
// else the nickname names (NSS keeps an entry's old certificate when the same nickname is
// imported again). False when certutil failed at a step.
bool putCertificate(const QString& db, const FirefoxCert& c, Entry state) {
  const int timeout = kCertutilTimeoutMs;
  const QString tool = certutilPath();
  if (state == Entry::Untrusted)
    return xcommon_detail::runProgram(tool, {"-M", "-n", c.nickName, "-t", kTrust, "-d", db},
                                      timeout) == 0;
  // Several certificates can share a nickname; each deletion takes one.
  for (int i = 0; i < 16 && !entriesOf(db, c.nickName).isEmpty(); ++i) {
    if (xcommon_detail::runProgram(tool, {"-D", "-n", c.nickName, "-d", db}, timeout) != 0)
      return false;
  }
  return xcommon_detail::runProgram(
             tool, {"-A", "-n", c.nickName, "-t", kTrust, "-i", c.file, "-d", db}, timeout) == 0;
}

// The agent's certificate that web pages see: beside the installed agent that starts with the
// user's session, else beside the suite's programs. Empty when there is none.
QString agentLeafFile() {
  QString command;
  XRegKey run;
  if (XCommon::OpenSubKeyRead(XCommon::GetRootKey("HKEY_CURRENT_USER"),
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Run", run))
    XCommon::QueryRegStringValue(run, "Tarnwick", command);
  QStringList candidates;
  if (!command.isEmpty()) {
    QString program, arguments;
    XCommon::SplitCommandLine(command, program, arguments);
    const int slash = program.lastIndexOf(QRegularExpression("[\\\\/]"));
    if (slash > 0) candidates << program.left(slash + 1) + "config\\velmorasslcert.pem";
  }
  candidates << XCommon::GetAppDirPath() + "config\\velmorasslcert.pem";
  for (const QString& c : candidates)
    if (QFileInfo(toNativePath(c)).isFile()) return c;
  return QString();
}

// Whether NSS accepts the leaf as a TLS server with the profile's certificates and trust. The
// leaf is added to a copy of the database, so the user's profile gets nothing beyond what it
// must trust.
bool leafVerifies(const QString& profile, const QString& leaf) {
  if (databaseOf(profile) != Database::Sql) return false;
  QTemporaryDir copy;
  if (!copy.isValid()) return false;
  for (const char* name : {"cert9.db", "key4.db", "pkcs11.txt"}) {
    const QString from = toNativePath(profile + "/" + name);
    if (QFileInfo::exists(from) && !QFile::copy(from, copy.filePath(name))) return false;
  }
  const QString db = "sql:" + copy.path();
  const QString tool = certutilPath();
  const QString nick = "velmora_agent_leaf_check";
  if (xcommon_detail::runProgram(tool, {"-A", "-n", nick, "-t", ",,", "-i", leaf, "-d", db},
                                 kCertutilTimeoutMs) != 0)
    return false;
  return xcommon_detail::runProgram(tool, {"-V", "-u", "V", "-n", nick, "-d", db},
                                    kCertutilTimeoutMs) == 0;
}

enum class Mended { Unchanged, Changed, NoTool, Failed };

// The check and the repair alike: every certificate put right where it is not, as the import of
// the check always did (it runs as the user), and then judged again.
Mended mendFirefox() {
  const QString profile = XCommon::GetFireFoxProfilePath();
  switch (firefoxState(profile)) {
    case Firefox::Absent:
    case Firefox::NoDatabase:
      return Mended::Unchanged;
    case Firefox::NoTool:
      return Mended::NoTool;
    case Firefox::Ready:
      break;
  }
  const bool xp = XCommon::IsXP();
  qDebug() << (xp ? "is xp" : "is not xp");
  const QString db = databaseArgument(profile);
  const QVector<FirefoxCert> certs = firefoxCerts(xp);
  bool changed = false;
  for (const FirefoxCert& c : certs) {
    const QByteArray der = certificateDer(c.file);
    if (der.isEmpty()) {
      qWarning().noquote() << "CheckFoxResult: " + c.file + " holds no certificate";
      return Mended::Failed;
    }
    const Entry state = entryState(db, c.nickName, der);
    if (state == Entry::Trusted) continue;
    qDebug().noquote() << "CheckFoxResult: " + c.nickName + " is put right";
    if (!putCertificate(db, c, state)) {
      qWarning().noquote() << "CheckFoxResult: certutil could not put " + c.nickName + " right";
      return Mended::Failed;
    }
    changed = true;
  }
  QStringList answers;
  bool all = true;
  for (const FirefoxCert& c : certs) {
    const bool good = entryState(db, c.nickName, certificateDer(c.file)) == Entry::Trusted;
    answers << QString::number(good ? 1 : 0);
    all = all && good;
  }
  // Logged in the order CFCA, root, CA.
  if (!xp) answers.swapItemsAt(1, 2);
  qDebug().noquote() << "CheckFoxResult:" + answers.join(",");
  if (!all) return Mended::Failed;
  const QString leaf = agentLeafFile();
  if (!leaf.isEmpty() && !leafVerifies(profile, leaf)) {
    qWarning().noquote() << "CheckFoxResult: Firefox does not accept the agent's certificate " +
                                leaf;
    return Mended::Failed;
  }
  return changed ? Mended::Changed : Mended::Unchanged;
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
    if (!toolPresent()) return false;
    const QString db = databaseArgument(profilePath);
    if (db.isEmpty()) return false;
    return entryState(db, nickName, certificateDer(certFile)) == Entry::Trusted;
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
    switch (mendFirefox()) {
      case Mended::Unchanged:
      case Mended::Changed:
        return CHECK_NORMAL;
      case Mended::NoTool:
        return CHECK_FAILED;
      case Mended::Failed:
        break;
    }
    return CHECK_NEED_REPAIR;
  });
}

CHECK_RESULT XCommon::RepairFireFoxSSLCerts() {
  return xcommon_detail::guardedCheck([] {
    switch (mendFirefox()) {
      case Mended::Unchanged:
        return CHECK_NORMAL;
      case Mended::Changed:
        return CHECK_REPAIRED;
      case Mended::NoTool:
      case Mended::Failed:
        break;
    }
    return CHECK_FAILED;
  });
}
