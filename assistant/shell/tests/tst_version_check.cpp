// The version check and the installation report against the suite's update server, started by
// each test with answers of its own: the outcome of each kind of answer, the query exactly as the
// server received it, and the report's address.
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "update/threadgetnewversion.h"
#include "update/threadreportinstall.h"
#include "update_server_process.h"
#include "xcommon.h"
#include "xcommon_test_support.h"
#include "xhttpclassex.h"

using http_test::UpdateServerProcess;
using xcommon_test::Fixture;

namespace {

// Must match the path spelled out in the rules below and the GETVERSIONINFO setting that init
// copies in; a rule for another path would leave the version query unanswered by it.
const char kVersionPath[] = "/api/version/query";

// A version answer of the server with these members of its data.
QByteArray Answer(const QByteArray& strategy, const QByteArray& version,
                  const QByteArray& upgradeUrl = "", int code = 0) {
  // Both packages share this shape, and replace changes the array it is called on, so each use
  // fills in its own copy. Only the upgrade package can get an address; the install package's
  // stays empty.
  const QByteArray pack = R"({"downloadUrl":"%1","releaseTime":"","describe":"","packMd5":""})";
  // The arguments go in unescaped, so a quote or backslash in one would break the JSON.
  const QByteArray data = "{\"upgradeStrategy\":\"" + strategy + "\",\"version\":\"" + version +
                          "\",\"projectId\":\"velmora\",\"projectName\":\"\",\"versionType\":\"\","
                          "\"installPackInfo\":" +
                          QByteArray(pack).replace("%1", "") +
                          ",\"upgradePackInfo\":" + QByteArray(pack).replace("%1", upgradeUrl) +
                          "}";
  return "{\"code\":" + QByteArray::number(code) + ",\"message\":\"success\",\"data\":" + data +
         "}";
}

// A rule that answers the version query with this body (JSON-escaped into the script).
QByteArray BodyRule(const QByteArray& body, const QByteArray& more = "") {
  QByteArray escaped = body;
  // Backslashes are doubled before quotes are escaped; in the other order the backslash just put
  // before a quote would be doubled too. {"a":1} becomes {\"a\":1}. The extra text goes in after
  // the body as it stands, so it has to begin with a comma.
  escaped.replace("\\", "\\\\").replace("\"", "\\\"");
  return "{\"path\": \"/api/version/query\", \"body\": \"" + escaped + "\"" + more + "}";
}

// The first two values arrive through Sig_Info and differ in its flag; the last two arrive through
// Sig_GetNewVersion and differ in its force flag.
enum Outcome { Failed, Current, Offered, OfferedForced };

}  // namespace

// Lets the enum be a test data column. The macro has to stand at global scope, which is why it
// follows the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

class TestVersionCheck : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void outcomes_data();
  void outcomes();
  void queryAsTheServerReceivedIt();
  void missingSettingSendsNothing_data();
  void missingSettingSendsNothing();
  void recordKeptAcrossRuns();
  void reportUrl_data();
  void reportUrl();

 private:
  void startServer(const QByteArray& rules);
  void setIni(const QString& file, const QString& section, const QString& key,
              const QString& value) {
    // QVERIFY returns from this helper alone: a failed write marks the test as failed, but the
    // caller runs on.
    QVERIFY(
        XCommon::WriteIniValue(XCommon::GetAppDirPath() + "config\\" + file, section, key, value));
  }

  // Declared before the server, so it is destroyed after it: the server works in a scratch folder
  // of the fixture.
  std::unique_ptr<Fixture> f_;
  std::unique_ptr<UpdateServerProcess> server_;
};

void TestVersionCheck::init() {
  f_ = std::make_unique<Fixture>();
  // Tests overwrite these settings, so the shipped files are copied again before each data row; a
  // PORT emptied by one row is back for the next.
  for (const char* name : {"serverInfo.ini", "clientCfg.ini", "version.ini"})
    Fixture::writeFile(Fixture::appDir() + "/config/" + name,
                       Fixture::readFile(QString(VELMORA_SOURCE_DIR "/package/config/") + name));
  // Longer than the 20000 ms the tests wait for a thread, so an unexpected stall shows up as a
  // failed wait and not as an ordinary failure outcome.
  XHttpClassEx::setStallTimeoutMs(30000);
}

void TestVersionCheck::cleanup() {
  server_.reset();
  // The timeout is static and outlives the test, so the 1000 ms set by outcomes has to be undone
  // here.
  XHttpClassEx::setStallTimeoutMs(30000);
  f_.reset();
}

void TestVersionCheck::startServer(const QByteArray& rules) {
  server_ = std::make_unique<UpdateServerProcess>(f_->scratch("server"));
  QVERIFY(server_->start("{\"rules\": [" + rules + "]}",
                         {"--server-info", Fixture::appDir() + "/config/serverInfo.ini"}));
  const QUrl base(server_->baseUrl());
  setIni("serverInfo.ini", "SERVER", "ADDRESS", base.scheme() + "://" + base.host());
  setIni("serverInfo.ini", "SERVER", "PORT", QString::number(base.port()));
}

void TestVersionCheck::outcomes_data() {
  QTest::addColumn<QByteArray>("rule");
  QTest::addColumn<Outcome>("outcome");
  QTest::addColumn<QString>("offered");  // the version the offer's record names
  const QByteArray url = "https://127.0.0.1/download/1.0.0.2/updatePack_1.0.0.2.zip";
  QTest::newRow("HTTP 500") << QByteArray(R"({"path": "/api/version/query", "status": 500})")
                            << Failed << "";
  QTest::newRow("200 with an empty body")
      << QByteArray(R"({"path": "/api/version/query", "status": 200, "body": ""})") << Failed << "";
  QTest::newRow("malformed JSON") << BodyRule("{\"code\":0,") << Failed << "";
  QTest::newRow("code 1") << BodyRule(Answer("NONE", "", "", 1)) << Failed << "";
  QTest::newRow("message not success")
      << BodyRule(Answer("NONE", "").replace("success", "busy")) << Failed << "";
  // No answer comes, so this row ends through the stall timeout that outcomes shortens.
  QTest::newRow("stall") << QByteArray(R"({"path": "/api/version/query", "hang": true})") << Failed
                         << "";
  QTest::newRow("NONE and nothing named") << BodyRule(Answer("NONE", "")) << Current << "";
  // The installed version is the one in the copied version.ini, which outcomes does not set; this
  // row relies on that file naming 1.0.0.1.
  QTest::newRow("NONE naming the installed version")
      << BodyRule(Answer("NONE", "1.0.0.1", url)) << Current << "";
  QTest::newRow("NONE naming another version")
      << BodyRule(Answer("NONE", "1.0.0.2")) << Offered << "1.0.0.2";
  // With NONE only a differing version makes an offer, so a package address alone is not enough;
  // the next row shows that any other strategy accepts it.
  QTest::newRow("NONE with only a package named")
      << BodyRule(Answer("NONE", "", url)) << Current << "";
  QTest::newRow("NORMAL with only a package named")
      << BodyRule(Answer("NORMAL", "", url)) << Offered << "";
  QTest::newRow("FORCED") << BodyRule(Answer("FORCED", "1.0.0.2", url)) << OfferedForced
                          << "1.0.0.2";
  // The strategy is compared with case: "forced" is not "NONE", so there is an offer, and not
  // "FORCED", so it is not a forced one.
  QTest::newRow("forced in lower case")
      << BodyRule(Answer("forced", "1.0.0.2", url)) << Offered << "1.0.0.2";
  // A strategy other than NONE skips the comparison with the installed version, so even the same
  // version is offered.
  QTest::newRow("FORCED naming the installed version")
      << BodyRule(Answer("FORCED", "1.0.0.1", url)) << OfferedForced << "1.0.0.1";
}

// One check per answer: exactly one signal, with the text and flag of the outcome; an offer
// carries the record of the answer.
void TestVersionCheck::outcomes() {
  QFETCH(QByteArray, rule);
  QFETCH(Outcome, outcome);
  QFETCH(QString, offered);
  startServer(rule);
  // Keeps the stall row to about a second, well inside the 20000 ms wait below.
  XHttpClassEx::setStallTimeoutMs(1000);

  ThreadGetNewVersion thread(this);
  // Spies record directly in the emitting thread, so once wait returns the signals are counted
  // without an event loop. They have to exist before start, or an early signal would be missed.
  QSignalSpy info(&thread, &ThreadGetNewVersion::Sig_Info);
  QSignalSpy offer(&thread, &ThreadGetNewVersion::Sig_GetNewVersion);
  thread.start();
  QVERIFY(thread.wait(20000));

  if (outcome == Failed || outcome == Current) {
    QCOMPARE(offer.count(), 0);
    QCOMPARE(info.count(), 1);
    QCOMPARE(info[0][0].toString(), outcome == Failed ? ThreadGetNewVersion::FailureText()
                                                      : ThreadGetNewVersion::CurrentText());
    QCOMPARE(info[0][1].toBool(), outcome == Failed);
  } else {
    QCOMPARE(info.count(), 0);
    QCOMPARE(offer.count(), 1);
    QCOMPARE(offer[0][0].toBool(), outcome == OfferedForced);
    QCOMPARE(offer[0][1].value<t_version_info_new>().version, offered);
  }
}

void TestVersionCheck::queryAsTheServerReceivedIt() {
  startServer(QByteArray());
  // The quote must reach the server escaped, while the blank and the & stay as they are, since the
  // body is JSON and not a form.
  setIni("clientCfg.ini", "CLIENT_SECTION", "PROJECT_ID", "a\"b c&d");
  setIni("version.ini", "VERSIONINFO", "VER", "1.0.0.1");
  ThreadGetNewVersion thread(this);
  thread.start();
  QVERIFY(thread.wait(20000));
  // The server is another process, so its record of the request is polled for rather than expected
  // at once.
  QTRY_COMPARE_WITH_TIMEOUT(server_->requests().size(), 1, 10000);
  const QJsonObject sent = server_->requests().first();
  QCOMPARE(sent.value("method").toString(), QString("POST"));
  QCOMPARE(sent.value("path").toString(), QString(kVersionPath));
  // Compared as text, so the order of the members counts as well as their values.
  QCOMPARE(sent.value("body").toString(),
           QString(R"({"projectId":"a\"b c&d","supportSystem":"PC","version":"1.0.0.1"})"));
  QCOMPARE(UpdateServerProcess::header(sent, "Content-Type"), QString("application/json"));
  QVERIFY(!UpdateServerProcess::hasHeader(sent, "Authorization"));
}

// One row for each of the five settings that run insists on before it sends anything.
void TestVersionCheck::missingSettingSendsNothing_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("section");
  QTest::addColumn<QString>("key");
  QTest::newRow("PORT") << "serverInfo.ini"
                        << "SERVER"
                        << "PORT";
  QTest::newRow("ADDRESS") << "serverInfo.ini"
                           << "SERVER"
                           << "ADDRESS";
  QTest::newRow("GETVERSIONINFO") << "serverInfo.ini"
                                  << "API"
                                  << "GETVERSIONINFO";
  QTest::newRow("PROJECT_ID") << "clientCfg.ini"
                              << "CLIENT_SECTION"
                              << "PROJECT_ID";
  QTest::newRow("VER") << "version.ini"
                       << "VERSIONINFO"
                       << "VER";
}

void TestVersionCheck::missingSettingSendsNothing() {
  QFETCH(QString, file);
  QFETCH(QString, section);
  QFETCH(QString, key);
  startServer(QByteArray());
  // Comes after startServer, which writes ADDRESS and PORT itself and would fill an emptied one
  // again.
  setIni(file, section, key, "");
  ThreadGetNewVersion thread(this);
  QSignalSpy info(&thread, &ThreadGetNewVersion::Sig_Info);
  thread.start();
  QVERIFY(thread.wait(20000));
  QCOMPARE(info.count(), 1);
  QCOMPARE(info[0][0].toString(), ThreadGetNewVersion::FailureText());
  QCOMPARE(info[0][1].toBool(), true);
  // A request that was sent would be recorded by now: the thread waited for its answer.
  QCOMPARE(server_->requests().size(), 0);
}

// The settings are read again at every run, and a later failure does not bring back the offer.
void TestVersionCheck::recordKeptAcrossRuns() {
  // The first rule serves one request, so the second run falls through to the 500.
  startServer(BodyRule(Answer("FORCED", "1.0.0.2"), ", \"times\": 1") + "," +
              R"({"path": "/api/version/query", "status": 500})");
  ThreadGetNewVersion thread(this);
  QSignalSpy info(&thread, &ThreadGetNewVersion::Sig_Info);
  QSignalSpy offer(&thread, &ThreadGetNewVersion::Sig_GetNewVersion);
  thread.start();
  QVERIFY(thread.wait(20000));
  QCOMPARE(offer.count(), 1);
  setIni("version.ini", "VERSIONINFO", "VER", "1.0.0.5");
  thread.start();
  QVERIFY(thread.wait(20000));
  // Still 1 from the first run: the second added only the failure counted below.
  QCOMPARE(offer.count(), 1);
  QCOMPARE(info.count(), 1);
  QCOMPARE(info[0][1].toBool(), true);
  QTRY_COMPARE_WITH_TIMEOUT(server_->requests().size(), 2, 10000);
  QVERIFY(server_->requests()[1].value("body").toString().contains("\"version\":\"1.0.0.5\""));
}

void TestVersionCheck::reportUrl_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("query");  // as the server receives it
  const QString id = "0123456789abcdef0123456789abcdef";
  QTest::newRow("plain") << id << "1.0.0.1"
                         << "machineUUID=" + id +
                                "&group=Velmora&fileName=Assistant&version=1.0.0.1";
  // Left unencoded, the & would end the version at "1.0 " and start a parameter x. The blank
  // becomes %20, & becomes %26 and = becomes %3D.
  QTest::newRow("version with & and a blank")
      << id << "1.0 &x=1"
      << "machineUUID=" + id + "&group=Velmora&fileName=Assistant&version=1.0%20%26x%3D1";
  // A bare + can be read as a blank, and a bare # would cut the query off as a fragment.
  QTest::newRow("version with + and #")
      << id << "1+2#3"
      << "machineUUID=" + id + "&group=Velmora&fileName=Assistant&version=1%2B2%233";
}

// The report's address as built and as the server recorded it, with the client's headers; the
// values come back whole when the server reads the query.
void TestVersionCheck::reportUrl() {
  QFETCH(QString, id);
  QFETCH(QString, version);
  QFETCH(QString, query);
  startServer(QByteArray());
  // Read after startServer, so that the address and port are those of the running server.
  t_server_info info;
  XCommon::ReadServerInfo(info);
  const QUrl url = ThreadReportInstall::ReportUrl(info, id, version);
  QCOMPARE(url.toString(QUrl::FullyEncoded), server_->baseUrl() + "/api/install/report?" + query);
  QCOMPARE(QUrlQuery(url).queryItemValue("version", QUrl::FullyDecoded), version);

  ThreadReportInstall thread;
  // run reads these members without a lock, so they are set before start.
  thread.SetServerInfo(info);
  thread.SetVersion(version);
  thread.SetMachineUuid(id);
  thread.start();
  QVERIFY(thread.wait(20000));
  QTRY_COMPARE_WITH_TIMEOUT(server_->requests().size(), 1, 10000);
  const QJsonObject sent = server_->requests().first();
  QCOMPARE(sent.value("method").toString(), QString("GET"));
  QCOMPARE(sent.value("path").toString(), QString("/api/install/report"));
  QCOMPARE(sent.value("query").toString(), query);
  QCOMPARE(UpdateServerProcess::header(sent, "Connection"), QString("keep-alive"));
  // Unlike the version query, which must carry no such header, the report has to send it.
  QCOMPARE(UpdateServerProcess::header(sent, "Authorization"), XCommon::GetUpdateAuthorization());
}

QTEST_MAIN(TestVersionCheck)
#include "tst_version_check.moc"
