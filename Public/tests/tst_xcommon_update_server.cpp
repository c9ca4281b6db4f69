// The update channel against the suite's update server: queries sent through Qt Network as the
// programs send them, the answers read by the common library, and an update package from the
// server applied to a copy of an installation.
#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QtTest>
#include <memory>

#include "xcommon.h"
#include "xcommon_internal.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {

const char kVersionBody[] = R"({"projectId":"velmora","supportSystem":"PC","version":"1.0.0.1"})";
// What the fixed clock of init() yields: 2019-08-22 15:30:12.123 becomes 2019_08_22_153012_123. It
// follows the file name with no separator, as in Velmora.exe2019_08_22_153012_123. Change the two
// together.
const char kBackupSuffix[] = "2019_08_22_153012_123";

// Here currentPath is taken below the package's update folder and dstPath below the installation.
// The replace and add entries need matching payload files, which init() writes, and the delete
// entries name one file and one folder so that both kinds of removal are run.
const char kGoodManifest[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<updateCfg>
  <replace>
    <file name="Velmora.exe" currentPath="Velmora.exe" dstPath="Velmora.exe"/>
    <file name="version.ini" currentPath="config\version.ini" dstPath="config\version.ini"/>
  </replace>
  <add>
    <file name="Calvessa.dll" currentPath="Calvessa.dll" dstPath="Calvessa.dll"/>
  </add>
  <delete>
    <file name="old.txt" isFloder="no" dstPath="old.txt"/>
    <file name="oldlogs" isFloder="yes" dstPath="oldlogs"/>
  </delete>
</updateCfg>
)";

// The order is case-sensitive, so capitals come before small letters: Velmora.exe stands before
// config. Expected lists must be written in that order. Hidden entries are included so that a
// leftover dot file shows too.
QStringList listing(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Every file below a folder with its content, to tell "nothing changed".
QMap<QString, QByteArray> snapshot(const QString& dir) {
  // Keyed by relative path, so two snapshots compare equal whatever order the iterator visits the
  // entries in.
  QMap<QString, QByteArray> out;
  QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    // A folder is stored with empty content, so an empty folder that appears or vanishes still
    // changes the map.
    out.insert(QDir(dir).relativeFilePath(p), QFileInfo(p).isFile() ? Fixture::readFile(p) : "");
  }
  return out;
}

// Unpacks a zip as the updater's unpacker does: folders, files, their permissions.
bool unzipTo(const QString& zipPath, const QString& dir) {
  // Entries are handled in archive order and the first failure ends the loop. Whatever was
  // unpacked before it stays on disk, so the return value has to be checked before the folder is
  // used.
  int err = 0;
  zip_t* z = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &err);
  if (!z) return false;
  bool ok = true;
  for (zip_int64_t i = 0; ok && i < zip_get_num_entries(z, 0); ++i) {
    const QString name = QString::fromUtf8(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
    // The test for two dots looks anywhere in the name, so it refuses a/../b and also a harmless
    // name such as a..b.txt.
    if (name.startsWith('/') || name.contains("..")) return false;
    const QString target = dir + "/" + name;
    // A zip marks a folder by a trailing slash. Such an entry has no content to read, and mkpath
    // also succeeds when the folder is already there.
    if (name.endsWith('/')) {
      ok = QDir().mkpath(target);
      continue;
    }
    // An archive may hold a file without an entry for its folder, so the parent is made here
    // rather than expected.
    QDir().mkpath(QFileInfo(target).absolutePath());
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    QByteArray bytes;
    char buf[4096];
    zip_int64_t n;
    while (f && (n = zip_fread(f, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<int>(n));
    if (f) zip_fclose(f);
    // The content is written before the permissions are set: chmod needs an existing file, and a
    // read-only mode set first could block the write.
    Fixture::writeFile(target, bytes);
    zip_uint8_t system;
    zip_uint32_t attributes;
    // For entries made on Unix the upper 16 bits of the attributes hold the file mode. A mode of
    // 0100644 is shifted down and masked with 07777, leaving 0644. Entries from other systems keep
    // the default permissions.
    if (zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &system,
                                         &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX)
      ::chmod(QFile::encodeName(target).constData(), (attributes >> 16) & 07777);
    // An entry that could not be opened has left an empty file by now. The false ends the loop and
    // becomes the result.
    ok = f != nullptr;
  }
  zip_close(z);
  return ok;
}

struct Reply {
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  // Stays 0 when no HTTP status arrived, as when the request was given up before an answer.
  int status = 0;
  QByteArray body;  // as the programs' HTTP client keeps it: empty after an error
  // The raw header text, empty when the header is missing, which keeps "no length given" apart
  // from a length of 0.
  QByteArray contentLength;
};

// The suite's update server, started for one test with its own script.
class UpdateServer {
 public:
  // The server announces itself with one line on its output that holds its URL. Waiting for that
  // line gives the port and also shows that the server got as far as announcing it. Returns false
  // if a wait passes 10 s or the line names another host or no port.
  bool start(const QStringList& args) {
    process_.start(QStringLiteral(VELMORA_STANDINS_DIR "/update-server"), args);
    if (!process_.waitForStarted(10000)) return false;
    // Output can arrive in pieces, so the loop waits for a complete line. Reading earlier could
    // cut the port number short.
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(10000)) return false;
    const QUrl url(QString::fromUtf8(process_.readLine()).trimmed());
    port_ = url.port();
    return url.host() == "127.0.0.1" && port_ > 0;
  }
  ~UpdateServer() {
    // The process is asked to end and given up to 10 s, because destroying a QProcess that still
    // runs kills it.
    process_.terminate();
    process_.waitForFinished(10000);
  }
  int port() const { return port_; }

 private:
  QProcess process_;
  int port_ = 0;
};

}  // namespace

// Before each test or data row init() lays out a release and the suite copy's configuration. The
// test adds any further release, then calls startServer(), which writes the server's address into
// serverInfo.ini. From there a test reads that address through XCommon, sends requests with
// send(), hands the body to the library's parsers and checks the result, in many tests also
// against the server's request log.
class TestXCommonUpdateServer : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();

  void versionQueryGetsWhatTheServerServes();
  void installerQueryAndDownload();
  void reportQueryTextArrivesAsBuilt();
  void failedAnswersLeaveTheRecord_data();
  void failedAnswersLeaveTheRecord();
  void slowDownloadWithoutLengthArrivesWhole();
  void packageAppliedToACopyOfTheInstallation();
  void packageWithPathsOutIsRefused_data();
  void packageWithPathsOutIsRefused();

 private:
  // Starts the server with the releases of the fixture and a script; points the suite copy's
  // serverInfo.ini at it.
  void startServer(const QByteArray& script = "{\"rules\":[]}");
  // Writes release.ini and the package manifest of one version. The payload files are up to the
  // caller and go below package/update.
  void writeRelease(const QString& version, const QByteArray& releaseIni,
                    const QByteArray& manifest);
  QList<QJsonObject> logLines() const;
  // Blocks until the reply finishes or 60 s have passed. A verb other than POST or HEAD goes out
  // as GET, and a timeout of 0 sets no transfer limit.
  Reply send(const QByteArray& verb, const QString& url, const QByteArray& body = QByteArray(),
             int timeoutMs = 0);
  Reply versionQuery() {
    t_server_info s;
    XCommon::ReadServerInfo(s);
    return send("POST", s.address + ":" + s.port + s.getVersionInfo, kVersionBody);
  }
  // Downloads the newest update package of a project into the updater's download folder.
  QString downloadPackage(const QString& projectId, t_version_info_new& info);

  std::unique_ptr<Fixture> f_;
  // Null until a test calls startServer().
  std::unique_ptr<UpdateServer> server_;
  // Made in init() and deleted in cleanup(), so no connection is carried from one test to the
  // next.
  QNetworkAccessManager* nam_ = nullptr;
  QString releases_;
  QString log_;
};

void TestXCommonUpdateServer::init() {
  f_ = std::make_unique<Fixture>();
  nam_ = new QNetworkAccessManager(this);
  // Backup names carry the time of the replacement, so the clock is fixed to make kBackupSuffix
  // predictable.
  xcommon_detail::setClock([] { return QDateTime(QDate(2019, 8, 22), QTime(15, 30, 12, 123)); });
  releases_ = f_->scratch("releases");
  log_ = f_->scratch("requests.log");
  writeRelease("1.0.0.2",
               "[RELEASE]\nPROJECT_NAME=证书助手\nUPGRADE_STRATEGY=FORCED\n"
               "RELEASE_TIME=2019-08-22 15:30:12\nDESCRIBE=修复问题\nINSTALLER=VelmoraSetup.exe\n",
               kGoodManifest);
  // Size and content are known, so a download can be checked for 3000 bytes of 'I' as well as by
  // its MD5.
  Fixture::writeFile(releases_ + "/1.0.0.2/VelmoraSetup.exe", QByteArray(3000, 'I'));
  const QString update = releases_ + "/1.0.0.2/package/update/";
  Fixture::writeFile(update + "Velmora.exe", "program 1.0.0.2");
  Fixture::writeFile(update + "config/version.ini", "[VERSIONINFO]\r\nVER=1.0.0.2\r\n");
  Fixture::writeFile(update + "Calvessa.dll", "module 1.0.0.2");

  // The suite copy this test runs as: configuration beside the program.
  const QString config = Fixture::appDir() + "/config/";
  // The configuration is written afresh for each test because startServer() edits serverInfo.ini.
  // It begins as the shipped file, so the request paths under test are the shipped ones.
  Fixture::writeFile(config + "version.ini", "[VERSIONINFO]\r\nVER=1.0.0.1\r\n");
  Fixture::writeFile(config + "clientCfg.ini", "[CLIENT_SECTION]\r\nPROJECT_ID=velmora\r\n");
  Fixture::writeFile(config + "serverInfo.ini",
                     Fixture::readFile(VELMORA_SOURCE_DIR "/package/config/serverInfo.ini"));
}

void TestXCommonUpdateServer::cleanup() {
  // The server goes first because its releases, script and log lie in scratch paths handed out by
  // the fixture, which is released last. The clock is reset in between so that the fixed time does
  // not reach a later test.
  server_.reset();
  delete nam_;
  xcommon_detail::setClock(nullptr);
  f_.reset();
}

void TestXCommonUpdateServer::writeRelease(const QString& version, const QByteArray& releaseIni,
                                           const QByteArray& manifest) {
  Fixture::writeFile(releases_ + "/" + version + "/release.ini", releaseIni);
  Fixture::writeFile(releases_ + "/" + version + "/package/updateCfg.xml", manifest);
}

void TestXCommonUpdateServer::startServer(const QByteArray& script) {
  const QString scriptFile = Fixture::writeFile(f_->scratch("script.json"), script);
  server_ = std::make_unique<UpdateServer>();
  QVERIFY(server_->start({"--releases", releases_, "--script", scriptFile, "--log", log_,
                          "--server-info", Fixture::appDir() + "/config/serverInfo.ini"}));
  // Possible only after start(), since the port is known from the server's first line. Requests
  // built before this point would use the shipped address.
  QVERIFY(XCommon::WriteIniValue(XCommon::GetAppDirPath() + "config\\serverInfo.ini", "SERVER",
                                 "PORT", QString::number(server_->port())));
  // This server speaks plain HTTP; the shipped address names HTTPS.
  QVERIFY(XCommon::WriteIniValue(XCommon::GetAppDirPath() + "config\\serverInfo.ini", "SERVER",
                                 "ADDRESS", "http://127.0.0.1"));
}

QList<QJsonObject> TestXCommonUpdateServer::logLines() const {
  QList<QJsonObject> out;
  // The newline after the last entry leaves an empty piece after the split. Skipping it keeps the
  // list size equal to the number of requests.
  for (const QByteArray& line : Fixture::readFile(log_).split('\n'))
    if (!line.isEmpty()) out << QJsonDocument::fromJson(line).object();
  return out;
}

Reply TestXCommonUpdateServer::send(const QByteArray& verb, const QString& url,
                                    const QByteArray& body, int timeoutMs) {
  QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
  // The two request kinds carry different headers: a POST sets the content type and no
  // authorization, while GET and HEAD send the authorization and keep-alive. The tests check both
  // sets in the log.
  if (verb == "POST") {
    request.setRawHeader("Content-Type", "application/json");
  } else {
    request.setRawHeader("Connection", "keep-alive");
    request.setRawHeader("Authorization", XCommon::GetUpdateAuthorization().toLatin1());
  }
  // Qt aborts the transfer when no data moves for this long, so a slow download that keeps moving
  // is not cut off.
  if (timeoutMs > 0) request.setTransferTimeout(timeoutMs);
  QNetworkReply* r = verb == "POST"   ? nam_->post(request, body)
                     : verb == "HEAD" ? nam_->head(request)
                                      : nam_->get(request);
  // The spy is connected before the finished check and no events run in between, so the signal
  // cannot be missed.
  QSignalSpy finished(r, &QNetworkReply::finished);
  if (!r->isFinished()) finished.wait(60000);
  Reply out;
  out.error = r->error();
  out.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.contentLength = r->rawHeader("Content-Length");
  // After an error the body stays empty even if the server sent one: a 404 with "not here" gives
  // an empty body, and that is what the parsers see.
  if (r->error() == QNetworkReply::NoError) out.body = r->readAll();
  r->deleteLater();
  return out;
}

// Asks for the version, then fetches the package that the answer names. Returns the zip's path in
// backslash form, or an empty string when the answer does not parse. A failed download still
// writes an empty file and returns its path, so callers must check the MD5.
QString TestXCommonUpdateServer::downloadPackage(const QString& projectId,
                                                 t_version_info_new& info) {
  t_server_info s;
  XCommon::ReadServerInfo(s);
  // QJsonObject writes its keys sorted, which here gives the same order as kVersionBody.
  const QByteArray body =
      QJsonDocument(
          QJsonObject{{"projectId", projectId}, {"supportSystem", "PC"}, {"version", "1.0.0.1"}})
          .toJson(QJsonDocument::Compact);
  if (!XCommon::ParseServerVersionInfo(
          send("POST", s.address + ":" + s.port + s.getVersionInfo, body).body, info))
    return QString();
  // Where the updater keeps it: beside the roaming folders, "Velmora\Update\<version>".
  const QString appData = XCommon::GetAppDataPath();
  const QString folder =
      appData.left(appData.lastIndexOf('/') + 1) + "Velmora\\Update\\" + info.version;
  QDir().mkpath(xcommon_detail::toNativePath(folder));
  const Reply zip = send("GET", info.upgradePackInfo.downloadUrl);
  const QString file = folder + "\\update_" + info.version + "_.zip";
  Fixture::writeFile(xcommon_detail::toNativePath(file), zip.body);
  return file;
}

void TestXCommonUpdateServer::versionQueryGetsWhatTheServerServes() {
  startServer();
  const Reply r = versionQuery();
  QCOMPARE(r.status, 200);
  t_version_info_new info;
  QVERIFY(XCommon::ParseServerVersionInfo(r.body, info));
  QCOMPARE(info.upgradeStrategy, QString("FORCED"));
  QCOMPARE(info.version, QString("1.0.0.2"));
  QCOMPARE(info.projectId, QString("velmora"));
  QCOMPARE(info.projectName, QString("证书助手"));
  QCOMPARE(info.upgradePackInfo.describe, QString("修复问题"));
  QCOMPARE(info.installPackInfo.releaseTime, QString("2019-08-22 15:30:12"));
  const QString base = QString("http://127.0.0.1:%1/download/1.0.0.2/").arg(server_->port());
  QCOMPARE(info.installPackInfo.downloadUrl, base + "VelmoraSetup.exe");
  // The MD5 from the answer is checked against the release file itself, which ties the answer to
  // the bytes on the server's disk.
  QVERIFY(
      XCommon::CheckFileMD5(releases_ + "/1.0.0.2/VelmoraSetup.exe", info.installPackInfo.packMd5));

  // The query as the programs send it, byte for byte.
  const QList<QJsonObject> log = logLines();
  // Exactly one entry also shows that the query was not repeated.
  QCOMPARE(log.size(), 1);
  QCOMPARE(log[0]["method"].toString(), QString("POST"));
  QCOMPARE(log[0]["path"].toString(), QString("/api/version/query"));
  QCOMPARE(log[0]["body"].toString(), QString(kVersionBody));
  QCOMPARE(log[0]["headers"].toObject()["Content-Type"].toString(), QString("application/json"));
  QVERIFY(!log[0]["headers"].toObject().contains("Authorization"));
}

void TestXCommonUpdateServer::installerQueryAndDownload() {
  startServer();
  t_server_info s;
  XCommon::ReadServerInfo(s);
  const Reply r = send("GET", s.address + ":" + s.port + s.getVersionInfo + "?" +
                                  "version=1.0.0.1&fileName=Assistant&fileGroup=Velmora");
  t_download_info info;
  QVERIFY(XCommon::ParseDownloadInfo(r.body, info));
  QCOMPARE(info.filename, QString("VelmoraSetup.exe"));
  // Token and expiry are chosen by the server, so they are checked for presence and not for a
  // value.
  QVERIFY(!info.token.isEmpty() && !info.expire.isEmpty());
  QVERIFY(info.url.startsWith(s.address + ":" + s.port + "/"));

  QString path;
  XCommon::GetDownloadDir(info.filename, path);
  const Reply file = send("GET", info.url + "?token=" + info.token);
  QCOMPARE(file.body.size(), 3000);
  Fixture::writeFile(xcommon_detail::toNativePath(path), file.body);
  // The upper-cased digest checks that the comparison ignores letter case. Other tests pass the
  // digest as it came.
  QVERIFY(XCommon::CheckFileMD5(path, info.md5.toUpper()));

  const QList<QJsonObject> log = logLines();
  QCOMPARE(log.size(), 2);
  for (const QJsonObject& line : log) {
    QCOMPARE(line["method"].toString(), QString("GET"));
    // Compared with a literal and not with GetUpdateAuthorization(), so a change in what the
    // library builds fails here.
    QCOMPARE(line["headers"].toObject()["Authorization"].toString(), QString("807192"));
    QCOMPARE(line["headers"].toObject()["Connection"].toString(), QString("keep-alive"));
  }
  QCOMPARE(log[0]["query"].toString(),
           QString("version=1.0.0.1&fileName=Assistant&fileGroup=Velmora"));
  QCOMPARE(log[1]["query"].toString(), "token=" + info.token);
}

void TestXCommonUpdateServer::reportQueryTextArrivesAsBuilt() {
  startServer();
  t_server_info s;
  XCommon::ReadServerInfo(s);
  QString version;
  // Reads the version.ini of the suite copy, so the query ends in version=1.0.0.1.
  XCommon::ReadLocalVersion(version);
  const QString query =
      "machineUUID=9e107d9d372bb6826bd81d3542a419d6&group=Velmora"
      "&fileName=Assistant&version=" +
      version;
  const Reply r = send("GET", s.address + ":" + s.port + s.reportUrl + "?" + query);
  // The default of -1 keeps a missing code, a code that is not a number or a body that is not JSON
  // from passing as 0.
  QCOMPARE(QJsonDocument::fromJson(r.body)["code"].toInt(-1), 0);
  const QList<QJsonObject> log = logLines();
  QCOMPARE(log.size(), 1);
  QCOMPARE(log[0]["path"].toString(), QString("/api/install/report"));
  // The log must hold the same text that was built, with nothing reordered or encoded anew on the
  // way.
  QCOMPARE(log[0]["query"].toString(), query);
  QCOMPARE(log[0]["headers"].toObject()["Authorization"].toString(), QString("807192"));
}

void TestXCommonUpdateServer::failedAnswersLeaveTheRecord_data() {
  // Each row holds the inside of a JSON object without its braces. The test splices it into a rule
  // behind the method and path.
  QTest::addColumn<QByteArray>("rule");
  // The body would report success, so this row shows that the HTTP status alone is enough to
  // discard it.
  QTest::newRow("500") << QByteArray(R"("status": 500, "body": "{\"code\":0}")");
  QTest::newRow("404 with a body") << QByteArray(R"("status": 404, "body": "not here")");
  QTest::newRow("302") << QByteArray(R"("status": 302, "location": "/elsewhere")");
  QTest::newRow("200, empty body") << QByteArray(R"("body": "")");
  QTest::newRow("malformed body") << QByteArray(R"("body": "{\"code\":0,\"message\":\"succ")");
  QTest::newRow("code as text") << QByteArray(R"("set": {"code": "0"})");
  QTest::newRow("packMd5 a number") << QByteArray(R"("set": {"data.upgradePackInfo.packMd5": 7})");
  QTest::newRow("packMd5 missing") << QByteArray(R"("remove": ["data.upgradePackInfo.packMd5"])");
  QTest::newRow("never answered") << QByteArray(R"("hang": true)");
}

void TestXCommonUpdateServer::failedAnswersLeaveTheRecord() {
  QFETCH(QByteArray, rule);
  // For the last row this gives {"rules": [{"method": "POST", "path": "/api/version/query",
  // "hang": true}]}. The rule names the query's method and path, so a changed path would miss it.
  startServer(R"({"rules": [{"method": "POST", "path": "/api/version/query", )" + rule + "}]}");
  t_version_info_new info;
  // One marker sits in the record and one in its nested part, so a parser that fills some fields
  // before failing is caught at either level.
  info.version = "before";
  info.upgradePackInfo.packMd5 = "before";
  t_server_info s;
  XCommon::ReadServerInfo(s);
  // The programs' client may give up on a request that never ends; 2 s stands for that limit.
  const Reply r = send("POST", s.address + ":" + s.port + s.getVersionInfo, kVersionBody, 2000);
  QVERIFY(!XCommon::ParseServerVersionInfo(r.body, info));
  QCOMPARE(info.version, QString("before"));
  QCOMPARE(info.upgradePackInfo.packMd5, QString("before"));
  // The request did reach the server, so the failure comes from the scripted answer and not from a
  // connection that was never made.
  QCOMPARE(logLines().size(), 1);
}

void TestXCommonUpdateServer::slowDownloadWithoutLengthArrivesWhole() {
  // The rule names no method, so it covers the HEAD and the GET alike. At 500 bytes a step, the
  // 3000 bytes arrive in 6 pieces.
  startServer(R"({"rules": [{"path": "/download/*", "length": false,
                             "slow": {"bytes": 500, "intervalMs": 5}}]})");
  const Reply v = versionQuery();
  t_version_info_new info;
  QVERIFY(XCommon::ParseServerVersionInfo(v.body, info));
  const QString url = info.installPackInfo.downloadUrl;
  // The size probe learns nothing: no Content-Length.
  QVERIFY(send("HEAD", url).contentLength.isEmpty());
  const Reply file = send("GET", url);
  QCOMPARE(file.body, QByteArray(3000, 'I'));
  const QString path = Fixture::writeFile(f_->scratch("setup.exe"), file.body);
  QVERIFY(XCommon::CheckFileMD5(path, info.installPackInfo.packMd5));
}

void TestXCommonUpdateServer::packageAppliedToACopyOfTheInstallation() {
  startServer();
  const QString install = f_->scratch("install");
  // The installation holds something for each kind of entry: files to replace, a file and a nested
  // folder to delete, and keep.txt, which the manifest does not mention and which must survive.
  Fixture::writeFile(install + "/Velmora.exe", "program 1.0.0.1");
  Fixture::writeFile(install + "/config/version.ini", "[VERSIONINFO]\r\nVER=1.0.0.1\r\n");
  Fixture::writeFile(install + "/old.txt", "old");
  Fixture::writeFile(install + "/oldlogs/a.log", "a");
  Fixture::writeFile(install + "/oldlogs/deeper/b.log", "b");
  Fixture::writeFile(install + "/keep.txt", "keep");

  t_version_info_new info;
  const QString zip = downloadPackage("velmora", info);
  QVERIFY(!zip.isEmpty());
  // The head request the updater makes for the size.
  QCOMPARE(send("HEAD", info.upgradePackInfo.downloadUrl).contentLength,
           QByteArray::number(QFileInfo(xcommon_detail::toNativePath(zip)).size()));
  QVERIFY(XCommon::CheckFileMD5(zip, info.upgradePackInfo.packMd5.toUpper()));

  // Unpacked and applied the way the updater does it.
  const QString folder = zip.left(zip.lastIndexOf('\\'));
  QVERIFY(unzipTo(xcommon_detail::toNativePath(zip), xcommon_detail::toNativePath(folder)));
  // The archive unpacks into a folder of its own, updatePack_1.0.0.2. The closing backslash
  // matters because the paths below are joined by plain concatenation.
  const QString packDir = folder + "\\updatePack_" + info.version + "\\";
  QVector<t_update_replace_info> replace;
  QVector<t_update_add_info> add;
  QVector<t_update_delete_info> del;
  QVERIFY(XCommon::ParseUpdatePackCfgXml(packDir + "updateCfg.xml", replace, add, del));
  const QString appDir = install + "\\";
  // Runs before the first file is touched. Checked entry by entry instead, a bad path late in the
  // lists would leave the installation half updated.
  QVERIFY(XCommon::CheckUpdatePackPaths(packDir + "update\\", appDir, replace, add, del));
  for (const auto& e : replace)
    QVERIFY(XCommon::UpdateReplaceFile(packDir + "update\\" + e.currentPath, appDir + e.dstPath));
  for (const auto& e : add)
    QVERIFY(XCommon::UpdateAddFile(packDir + "update\\" + e.currentPath, appDir + e.dstPath));
  for (const auto& e : del) QVERIFY(XCommon::UpdateDeleteFile(appDir + e.dstPath, e.isFloder));

  // Replaced files leave a backup beside them, while the added Calvessa.dll has none and the
  // deleted file and folder leave nothing behind.
  QCOMPARE(listing(install),
           QStringList({"Calvessa.dll", "Velmora.exe", QString("Velmora.exe") + kBackupSuffix,
                        "config", "keep.txt"}));
  QCOMPARE(Fixture::readFile(install + "/Velmora.exe"), QByteArray("program 1.0.0.2"));
  QCOMPARE(Fixture::readFile(install + "/Velmora.exe" + kBackupSuffix),
           QByteArray("program 1.0.0.1"));
  QCOMPARE(listing(install + "/config"),
           QStringList({"version.ini", QString("version.ini") + kBackupSuffix}));
  QCOMPARE(Fixture::readFile(install + "/config/version.ini"),
           QByteArray("[VERSIONINFO]\r\nVER=1.0.0.2\r\n"));
  QCOMPARE(Fixture::readFile(install + "/Calvessa.dll"), QByteArray("module 1.0.0.2"));
}

void TestXCommonUpdateServer::packageWithPathsOutIsRefused_data() {
  QTest::addColumn<QByteArray>("dstPath");
  QTest::newRow("climbing") << QByteArray("..\\..\\x");
  QTest::newRow("absolute") << QByteArray("C:\\windows\\system32\\x.dll");
}

void TestXCommonUpdateServer::packageWithPathsOutIsRefused() {
  QFETCH(QByteArray, dstPath);
  // The manifest mixes a proper add entry with the bad replace entry, to show that one bad path
  // refuses the whole manifest. The release has a project of its own, so a query for "evil" finds
  // 1.0.0.3. It is written before the server starts.
  writeRelease("1.0.0.3", "[RELEASE]\nPROJECT_ID=evil\n",
               "<updateCfg><add><file name=\"ok\" currentPath=\"ok.txt\" dstPath=\"ok.txt\"/>"
               "</add><replace><file name=\"x\" currentPath=\"x\" dstPath=\"" +
                   dstPath + "\"/></replace></updateCfg>");
  Fixture::writeFile(releases_ + "/1.0.0.3/package/update/ok.txt", "ok");
  // The source file exists, so a missing file cannot be the reason for the refusal.
  Fixture::writeFile(releases_ + "/1.0.0.3/package/update/x", "x");
  startServer();
  const QString install = f_->scratch("install");
  Fixture::writeFile(install + "/Velmora.exe", "program 1.0.0.1");
  const auto before = snapshot(install);

  t_version_info_new info;
  const QString zip = downloadPackage("evil", info);
  QCOMPARE(info.version, QString("1.0.0.3"));
  // The package is intact, which leaves the destination path as the reason for what follows.
  QVERIFY(XCommon::CheckFileMD5(zip, info.upgradePackInfo.packMd5));
  const QString folder = zip.left(zip.lastIndexOf('\\'));
  QVERIFY(unzipTo(xcommon_detail::toNativePath(zip), xcommon_detail::toNativePath(folder)));
  QVector<t_update_replace_info> replace;
  QVector<t_update_add_info> add;
  QVector<t_update_delete_info> del;
  // Refusal already comes from the parser, so CheckUpdatePackPaths is not needed to stop this
  // package.
  QVERIFY(!XCommon::ParseUpdatePackCfgXml(folder + "\\updatePack_1.0.0.3\\updateCfg.xml", replace,
                                          add, del));
  // The good entry must be gone too, so a caller that overlooks the result has nothing to apply.
  QVERIFY(replace.isEmpty() && add.isEmpty() && del.isEmpty());
  QCOMPARE(snapshot(install), before);
}

// Runs the tests under a QCoreApplication, whose event loop the network replies need, without a
// display.
QTEST_GUILESS_MAIN(TestXCommonUpdateServer)
#include "tst_xcommon_update_server.moc"
