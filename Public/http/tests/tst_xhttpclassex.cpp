// The programs' HTTP client against the suite's update server over HTTPS, its root trusted by the
// test's machine: what each kind of answer leaves to the caller, the exact headers the server
// receives, the cookie of one client, the access value kept to the configured server, the stall
// that ends, a log without bodies or cookies, and servers the machine does not trust.
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QSslError>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

#include "machine_trust.h"
#include "platform/registry.h"
#include "update_server_process.h"
#include "xcommon.h"
#include "xcommon_test_support.h"
#include "xhttpclassex.h"

using http_test::UpdateServerProcess;
using xcommon_test::Fixture;

Q_DECLARE_METATYPE(QList<QJsonObject>)

namespace {

const char kReportPath[] = "/api/install/report";
const char kVersionPath[] = "/api/version/query";
const char kRootStore[] = "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates";

// Every message of the process while it lives.
class LogCapture {
 public:
  LogCapture() {
    // Set before the handler is installed, because handle is static and reaches the capture
    // through this pointer as soon as a message arrives.
    instance_ = this;
    previous_ = qInstallMessageHandler(&LogCapture::handle);
  }
  ~LogCapture() {
    // The old handler goes back first; a message arriving after instance_ is cleared would
    // otherwise be handled through a null pointer.
    qInstallMessageHandler(previous_);
    instance_ = nullptr;
  }
  QString text() const {
    QMutexLocker lock(&mutex_);
    return lines_.join('\n');
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&instance_->mutex_);
    // Only the bare text is kept, without type or source position, and nothing is passed on to the
    // previous handler. The lock is needed because Qt calls the handler in whichever thread logs.
    instance_->lines_ << message;
  }
  static LogCapture* instance_;
  QtMessageHandler previous_ = nullptr;
  mutable QMutex mutex_;
  QStringList lines_;
};
LogCapture* LogCapture::instance_ = nullptr;

// A port on which nobody listens: taken, then given back.
int closedPort() {
  QTcpServer probe;
  // Port 0 lets the system choose a free port.
  probe.listen(QHostAddress::LocalHost, 0);
  const int port = probe.serverPort();
  probe.close();
  return port;
}

// One GET on a client of its own, made inside a worker thread's run as the programs make it.
class GetThread : public QThread {
 public:
  explicit GetThread(QString url) : url_(std::move(url)) {}
  QByteArray body;
  bool result = false;

 protected:
  void run() override {
    // Created here and not in the constructor, so that the client, its network manager and its
    // event loop belong to the worker thread. The GetThread object itself belongs to the thread
    // that created it.
    XHttpClassEx client(nullptr);
    result = client.httpGet(url_);
    body = client.getDownloadData();
  }

 private:
  QString url_;
};

}  // namespace

// Each test runs on a fresh Fixture whose registry trusts one root and whose serverInfo.ini holds
// a known access value. The tests start the server themselves, since its rules and scheme differ
// from case to case; startServer then enters its address as the configured update server. What the
// client did is checked from two sides: the body it kept and the requests the server recorded.
class TestXHttpClassEx : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void answersAsTheCallerSeesThem_data();
  void answersAsTheCallerSeesThem();
  void exactHeadersPerMethod();
  void accessValueOnlyToTheConfiguredServer_data();
  void accessValueOnlyToTheConfiguredServer();
  void cookieKeptByOneClientOnly();
  void secondRequestStartsEmpty();
  void emptyUrlSendsNothing();
  void refusedConnection();
  void stallEndsAfterTheBound();
  void worksInsideAThreadRun();
  void logNamesSizesNotContents();
  void plainHttpStillServes();
  void untrustedServerIsRefused_data();
  void untrustedServerIsRefused();

 private:
  // HTTPS with the chain of `tls` ("trusted", "stranger"), or plain HTTP for an empty name.
  void startServer(const QByteArray& rules, const QString& tls = "trusted");
  QString tlsDir(const QString& name) const { return tlsBase_.path() + "/" + name; }
  QString url(const QString& pathAndQuery) const { return server_->baseUrl() + pathAndQuery; }
  void setServerInfo(const QString& key, const QString& value) {
    QVERIFY(XCommon::WriteIniValue(XCommon::GetAppDirPath() + "config\\serverInfo.ini", "SERVER",
                                   key, value));
  }

  // The chains outlive the single test, so they are made once and not for each data row.
  QTemporaryDir tlsBase_;
  std::unique_ptr<Fixture> f_;
  // Declared after f_ and so destroyed before it, as its script and request log lie in the
  // fixture's scratch folder.
  std::unique_ptr<UpdateServerProcess> server_;
};

// Two chains for the whole run: one whose root each test's machine trusts, one it never sees.
void TestXHttpClassEx::initTestCase() {
  QVERIFY(tlsBase_.isValid());
  for (const QString name : {"trusted", "stranger"}) {
    QProcess make;
    make.start(QStringLiteral(VELMORA_STANDINS_DIR "/update-server"), {"tls", tlsDir(name)});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
  }
}

void TestXHttpClassEx::init() {
  f_ = std::make_unique<Fixture>();
  // Starts from the packaged settings, so the client reads the file in the form the suite ships;
  // the tests then change single keys.
  Fixture::writeFile(Fixture::appDir() + "/config/serverInfo.ini",
                     Fixture::readFile(VELMORA_SOURCE_DIR "/package/config/serverInfo.ini"));
  // A known value that the header checks can compare with and the log check can search for.
  setServerInfo("AUTHORIZATION", "314159");
  // The bound is static and shared by all clients of the process, so a value set by an earlier
  // test would carry over.
  XHttpClassEx::setStallTimeoutMs(30000);
  // As the suite's setup does: the root goes into the machine's store, then the program reads it.
  std::string error;
  QVERIFY2(platform::reg::importFile((tlsDir("trusted") + "/rootstore.reg").toStdString(), &error),
           error.c_str());
  // Exactly one: the fixture's store holds the imported root and nothing else. The explicit call
  // is needed for each test, because a client's constructor loads the roots only if that has not
  // yet happened in the process.
  QCOMPARE(http_trust::TrustMachineRoots(), 1);
}

void TestXHttpClassEx::cleanup() {
  // The server stops before the fixture that holds its files goes away.
  server_.reset();
  XHttpClassEx::setStallTimeoutMs(30000);
  f_.reset();
}

void TestXHttpClassEx::startServer(const QByteArray& rules, const QString& tls) {
  server_ = std::make_unique<UpdateServerProcess>(f_->scratch("server"));
  // The rules arrive as the inside of a JSON array, so an empty argument becomes {"rules": []} and
  // the server gives its own answers.
  QStringList args{"--server-info", Fixture::appDir() + "/config/serverInfo.ini"};
  if (!tls.isEmpty()) args << "--tls" << tlsDir(tls);
  QVERIFY(server_->start("{\"rules\": [" + rules + "]}", args));
  QCOMPARE(QUrl(server_->baseUrl()).scheme(), tls.isEmpty() ? QString("http") : QString("https"));
  const QUrl base(server_->baseUrl());
  setServerInfo("ADDRESS", base.scheme() + "://" + base.host());
  setServerInfo("PORT", QString::number(base.port()));
}

void TestXHttpClassEx::answersAsTheCallerSeesThem_data() {
  // The inside of one rule object without its braces; empty means no rule at all.
  QTest::addColumn<QByteArray>("rule");
  QTest::addColumn<QByteArray>("method");
  QTest::addColumn<QByteArray>("body");
  // The wildcard lets the same rule serve the GET and the POST path.
  const QByteArray report = R"("path": "/*")";
  QTest::newRow("GET 200 with a body")
      << QByteArray() << QByteArray("GET") << QByteArray(R"({"code":0,"message":"success"})");
  QTest::newRow("POST 200 with a body") << (report + R"(, "status": 200, "body": "{\"code\":0}")")
                                        << QByteArray("POST") << QByteArray("{\"code\":0}");
  QTest::newRow("200 without a body")
      << (report + R"(, "status": 200)") << QByteArray("GET") << QByteArray();
  // Qt reports a status of 400 or above as an error, and replyFinished then returns before it
  // reads the body, so the caller gets nothing.
  QTest::newRow("404 with a body") << (report + R"(, "status": 404, "body": "no such page")")
                                   << QByteArray("GET") << QByteArray();
  // The body looks like a success answer on purpose: the status decides, and the text must not
  // reach a caller that judges by the body alone.
  QTest::newRow("500 with a body")
      << (report + R"(, "status": 500, "body": "{\"code\":0,\"message\":\"success\"}")")
      << QByteArray("POST") << QByteArray();
  // The redirect's own body is the answer: the target is never asked.
  QTest::newRow("redirect not followed")
      << (report +
          R"(, "times": 1, "status": 302, "location": "/api/install/report?machineUUID=b",)"
          R"( "body": "moved")")
      << QByteArray("GET") << QByteArray("moved");
}

void TestXHttpClassEx::answersAsTheCallerSeesThem() {
  QFETCH(QByteArray, rule);
  QFETCH(QByteArray, method);
  QFETCH(QByteArray, body);
  startServer(rule.isEmpty() ? QByteArray() : "{" + rule + "}");
  XHttpClassEx client(nullptr);
  // True is expected in the 404 and 500 rows too, since the result says that the reply finished
  // and not that it succeeded.
  QVERIFY(method == "GET" ? client.httpGet(url(QString(kReportPath) + "?machineUUID=a"))
                          : client.httpPost(url(kVersionPath), "{}"));
  QCOMPARE(client.getDownloadData(), body);
  // One request in each row: a followed redirect would be recorded as a second one, and so would a
  // repeated attempt after an error.
  QCOMPARE(server_->requests().size(), 1);
}

void TestXHttpClassEx::exactHeadersPerMethod() {
  startServer(QByteArray());
  // The ampersand, the space and the non-ASCII text would show any escaping or re-encoding on the
  // way; the body has to arrive byte for byte.
  const QByteArray json = u8R"({"projectId":"a&b c","version":"1.0.0.1","名":"证书"})";
  {
    XHttpClassEx client(nullptr);
    QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=x&version=1.0.0.1")));
    QVERIFY(client.httpPost(url(kVersionPath), json));
  }
  const QList<QJsonObject> sent = server_->requests();
  QCOMPARE(sent.size(), 2);
  // The log is in order of arrival, so the GET comes first.
  const QJsonObject get = sent[0], post = sent[1];
  QCOMPARE(get.value("method").toString(), QString("GET"));
  QCOMPARE(get.value("query").toString(), QString("machineUUID=x&version=1.0.0.1"));
  QCOMPARE(UpdateServerProcess::header(get, "Connection"), QString("keep-alive"));
  QCOMPARE(UpdateServerProcess::header(get, "Authorization"), QString("314159"));
  QVERIFY(!UpdateServerProcess::hasHeader(get, "Content-Type"));
  QCOMPARE(get.value("body").toString(), QString());

  QCOMPARE(post.value("method").toString(), QString("POST"));
  QCOMPARE(UpdateServerProcess::header(post, "Content-Type"), QString("application/json"));
  // httpPost does not add the access value, even though this is the configured server.
  QVERIFY(!UpdateServerProcess::hasHeader(post, "Authorization"));
  QCOMPARE(post.value("body").toString().toUtf8(), json);
}

void TestXHttpClassEx::accessValueOnlyToTheConfiguredServer_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("port");
  QTest::addColumn<bool>("sent");
  // Empty: as the server was started; "-": the key emptied.
  const struct {
    const char* name;
    const char* address;
    const char* port;
    bool sent;
  } rows[] = {
      {"the configured server", "", "", true},
      {"another host name", "https://localhost", "", false},
      {"another scheme", "http://127.0.0.1", "", false},
      {"another port", "", "1", false},
      {"no address configured", "-", "", false},
      {"no port configured", "", "-", false},
  };
  for (const auto& r : rows)
    QTest::newRow(r.name) << QString(r.address) << QString(r.port) << r.sent;
}

void TestXHttpClassEx::accessValueOnlyToTheConfiguredServer() {
  QFETCH(QString, address);
  QFETCH(QString, port);
  QFETCH(bool, sent);
  startServer(QByteArray());
  // startServer has written the matching values; the row now overrides one of them. The request
  // below still goes to the running server, so it succeeds in every row and only the header
  // differs.
  if (!address.isEmpty()) setServerInfo("ADDRESS", address == "-" ? QString() : address);
  if (!port.isEmpty()) setServerInfo("PORT", port == "-" ? QString() : port);
  XHttpClassEx client(nullptr);
  QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=a")));
  const QList<QJsonObject> got = server_->requests();
  QCOMPARE(got.size(), 1);
  QCOMPARE(UpdateServerProcess::hasHeader(got[0], "Authorization"), sent);
  // The access value is the only header that depends on the configured server.
  QCOMPARE(UpdateServerProcess::header(got[0], "Connection"), QString("keep-alive"));
}

void TestXHttpClassEx::cookieKeptByOneClientOnly() {
  // The rule applies once, so only the first answer sets the cookie. Path=/ makes it valid for the
  // version query as well, which has another path than the request that received it.
  startServer(QByteArray(R"({"path": "/api/install/report", "times": 1,)"
                         R"( "headers": {"Set-Cookie": "sid=a1b2; Path=/"}})"));
  {
    XHttpClassEx client(nullptr);
    QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=a")));
    QVERIFY(!client.getDownloadData().isEmpty());
    QVERIFY(client.httpPost(url(kVersionPath), "{}"));
  }
  // A new client has a jar of its own, so the cookie must be missing from its request to the same
  // server.
  XHttpClassEx other(nullptr);
  QVERIFY(other.httpGet(url(QString(kReportPath) + "?machineUUID=a")));
  const QList<QJsonObject> got = server_->requests();
  QCOMPARE(got.size(), 3);
  QVERIFY(!UpdateServerProcess::hasHeader(got[0], "Cookie"));
  QCOMPARE(UpdateServerProcess::header(got[1], "Cookie"), QString("sid=a1b2"));
  // The three entries are the first client's GET, its POST with the cookie, and the other client's
  // GET.
  QVERIFY(!UpdateServerProcess::hasHeader(got[2], "Cookie"));
}

// The POST leaves a body behind and the GET after it fails. Because each request clears the stored
// data before it is sent, the caller sees an empty body and not the previous answer.
void TestXHttpClassEx::secondRequestStartsEmpty() {
  startServer(QByteArray(R"({"path": "/api/install/report", "status": 500})"));
  XHttpClassEx client(nullptr);
  QVERIFY(client.httpPost(url(kVersionPath), "{\"projectId\":\"x\",\"version\":\"1\"}"));
  QVERIFY(!client.getDownloadData().isEmpty());
  QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=a")));
  QCOMPARE(client.getDownloadData(), QByteArray());
}

void TestXHttpClassEx::emptyUrlSendsNothing() {
  startServer(QByteArray());
  XHttpClassEx client(nullptr);
  // False comes back before a request is built; this is the only case in which these methods
  // return false.
  QVERIFY(!client.httpGet(QString()));
  QVERIFY(!client.httpPost(QString(), "{}"));
  QCOMPARE(client.getDownloadData(), QByteArray());
  // A request after them reaches the server alone.
  QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=a")));
  QCOMPARE(server_->requests().size(), 1);
}

// No server is started here. A refused connection counts as a finished reply, so both methods
// return true and leave the body empty.
void TestXHttpClassEx::refusedConnection() {
  XHttpClassEx client(nullptr);
  const QString target = QString("http://127.0.0.1:%1%2").arg(closedPort()).arg(kReportPath);
  QVERIFY(client.httpGet(target));
  QCOMPARE(client.getDownloadData(), QByteArray());
  QVERIFY(client.httpPost(target, "{}"));
  QCOMPARE(client.getDownloadData(), QByteArray());
}

void TestXHttpClassEx::stallEndsAfterTheBound() {
  // Only the first version query hangs; with the rule used up, later requests are answered
  // normally.
  startServer(QByteArray(R"({"path": "/api/version/query", "times": 1, "hang": true})"));
  // Read anew for each request in prepare, so it has to be set before the POST, though not before
  // the client is created.
  XHttpClassEx::setStallTimeoutMs(300);
  XHttpClassEx client(nullptr);
  // The transfer timeout aborts the reply, which finishes with an error and thereby ends the wait;
  // hence true with an empty body.
  QVERIFY(client.httpPost(url(kVersionPath), "{}"));
  QCOMPARE(client.getDownloadData(), QByteArray());
  // The same client goes on serving.
  QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=a")));
  QVERIFY(!client.getDownloadData().isEmpty());
}

void TestXHttpClassEx::worksInsideAThreadRun() {
  startServer(QByteArray());
  GetThread thread(url(QString(kReportPath) + "?machineUUID=a"));
  thread.start();
  // This thread blocks here without running an event loop, so the client has to get its answer
  // through the loop it runs itself. The fields are read only after the thread has ended. The 60 s
  // leave room for the 30 s stall bound.
  QVERIFY(thread.wait(60000));
  QVERIFY(thread.result);
  QCOMPARE(thread.body, QByteArray(R"({"code":0,"message":"success"})"));
  QCOMPARE(UpdateServerProcess::header(server_->requests().value(0), "Authorization"),
           QString("314159"));
}

void TestXHttpClassEx::logNamesSizesNotContents() {
  startServer(QByteArray(R"({"path": "/api/install/report", "body": "answer-body-text",)"
                         R"( "headers": {"Set-Cookie": "sid=cookie-value-text; Path=/"}})"));
  // Installed before the client exists, so its constructor's messages are searched too.
  LogCapture log;
  {
    XHttpClassEx client(nullptr);
    QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=query-value-text")));
    // The repeat sends the cookie back, so its value has passed through the client in both
    // directions before the log is searched.
    QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=query-value-text")));
    QVERIFY(client.httpPost(url(kVersionPath), "{\"projectId\":\"post-body-text\"}"));
    // An error's text names the address without its query.
    QVERIFY(client.httpGet(url("/missing?machineUUID=query-value-text")));
  }
  const QString text = log.text();
  // The access value is in the list because the GETs send it to the configured server.
  for (const char* secret :
       {"answer-body-text", "cookie-value-text", "query-value-text", "post-body-text", "314159"})
    QVERIFY2(!text.contains(secret), secret);
  // The sizes follow from the texts above: "answer-body-text" has 16 characters,
  // "machineUUID=query-value-text" has 12 + 16 = 28, and the JSON around "post-body-text" brings
  // the POST body to 30.
  QVERIFY(text.contains("data size: 16"));
  QVERIFY(text.contains("/missing (query of 28 bytes)"));
  QVERIFY(text.contains("body size: 30"));
}

// Plain-HTTP addresses still serve the queries, with the same headers.
void TestXHttpClassEx::plainHttpStillServes() {
  startServer(QByteArray(), QString());
  XHttpClassEx client(nullptr);
  QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=a")));
  QCOMPARE(client.getDownloadData(), QByteArray(R"({"code":0,"message":"success"})"));
  QVERIFY(client.httpPost(url(kVersionPath), R"({"projectId":"none","version":"1"})"));
  QVERIFY(!client.getDownloadData().isEmpty());
  const QList<QJsonObject> sent = server_->requests();
  QCOMPARE(sent.size(), 2);
  QCOMPARE(UpdateServerProcess::header(sent[0], "Authorization"), QString("314159"));
  QVERIFY(!UpdateServerProcess::hasHeader(sent[1], "Authorization"));
}

// Two ways to lack the root: it was never imported, or it was imported by init and then removed.
void TestXHttpClassEx::untrustedServerIsRefused_data() {
  QTest::addColumn<QString>("tls");
  QTest::addColumn<bool>("storeEmptied");
  QTest::newRow("a root the machine never had") << "stranger" << false;
  QTest::newRow("the root taken out of the machine's store") << "trusted" << true;
}

void TestXHttpClassEx::untrustedServerIsRefused() {
  QFETCH(QString, tls);
  QFETCH(bool, storeEmptied);
  if (storeEmptied) {
    QCOMPARE(platform::reg::deleteTree(platform::reg::Root::LocalMachine, kRootStore), 0L);
    // Needed after the deletion, because the default configuration still holds the root that init
    // loaded. The call replaces the CA list, and 0 shows that the store gave nothing.
    QCOMPARE(http_trust::TrustMachineRoots(), 0);
  }
  startServer(QByteArray(), tls);
  LogCapture log;
  {
    XHttpClassEx client(nullptr);
    // A refused certificate ends like any other network error: the call returns true and the body
    // stays empty.
    QVERIFY(client.httpGet(url(QString(kReportPath) + "?machineUUID=a")));
    QCOMPARE(client.getDownloadData(), QByteArray());
    QVERIFY(client.httpPost(url(kVersionPath), R"({"projectId":"none","version":"1"})"));
    QCOMPARE(client.getDownloadData(), QByteArray());
  }
  // The handshake fails before any HTTP is sent, so neither the query, the body nor the access
  // value reached this server, although startServer had made it the configured one.
  QCOMPARE(server_->requests().size(), 0);
  // The log says why, in the TLS layer's words.
  const QString text = log.text();
  // Taken from Qt and not written out, so the check follows the wording of the Qt in use.
  const QString why = QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString();
  QVERIFY2(text.contains("ssl error:") && text.contains(why), qPrintable(text));
  QVERIFY(text.contains("http error"));
}

// Supplies the application object that Qt's networking and event loops need, without a GUI or a
// display.
QTEST_GUILESS_MAIN(TestXHttpClassEx)
#include "tst_xhttpclassex.moc"
