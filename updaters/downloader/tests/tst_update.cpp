// Update.exe's road against the suite's update server over HTTPS: the installer is fetched with
// its token, checked against the server's digest, and started only on a yes.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "downloader/update.h"
#include "machine_trust.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "update_server_process.h"
#include "xcommon.h"
#include "xcommon_test_support.h"

using http_test::UpdateServerProcess;
using xcommon_test::Fixture;

// The TLS folder is made once for the class, while init and cleanup renew the fixture, the release
// folder and the marker around every test function and every data row. A test starts its own
// server through startServer, because the rules that shape the answers differ from row to row.
class TestUpdate : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void theRoad_data();
  void theRoad();
  void aVerifiedInstallerOfAnEarlierRunIsAskedForAtOnce();
  void theQueryCarriesTheVersionAsItIs();

 private:
  void startServer(const QByteArray& rules);
  // Runs the road, answering the question with `yes`; whether it was asked.
  bool runAnswering(bool yes);
  // Counts what the server logged under "/installer/"; the version query has another path and so
  // does not raise the figure.
  int installerDownloads() const;
  QString downloaded() const {
    QString path;
    XCommon::GetDownloadDir("setup.exe", path);
    return QString::fromStdString(platform::paths::toNative(path.toStdString()));
  }

  QTemporaryDir tls_;
  // Declared before server_, so that destruction, which runs in reverse, also ends the server
  // before the folder it works in.
  std::unique_ptr<Fixture> f_;
  std::unique_ptr<UpdateServerProcess> server_;
  QString marker_;
};

void TestUpdate::initTestCase() {
  QVERIFY(tls_.isValid());
  QProcess make;
  make.start(QStringLiteral(VELMORA_STANDINS_DIR "/update-server"), {"tls", tls_.path()});
  QVERIFY(make.waitForFinished(60000));
  QCOMPARE(make.exitCode(), 0);
}

void TestUpdate::init() {
  f_ = std::make_unique<Fixture>();
  Fixture::writeFile(Fixture::appDir() + "/config/serverInfo.ini",
                     Fixture::readFile(VELMORA_SOURCE_DIR "/package/config/serverInfo.ini"));
  Fixture::writeFile(Fixture::appDir() + "/config/version.ini", "[VERSIONINFO]\r\nVER=1.0.0.1\r\n");
  std::string error;
  QVERIFY2(platform::reg::importFile((tls_.path() + "/rootstore.reg").toStdString(), &error),
           error.c_str());
  // Needs the import above: exactly one root must come out of the store, or the HTTPS requests of
  // the test would have no root to be verified against.
  QCOMPARE(http_trust::TrustMachineRoots(), 1);
  marker_ = f_->scratch("installer-ran");
  const QString release = f_->scratch("server/releases/1.2.0");
  Fixture::writeFile(release + "/release.ini", "[RELEASE]\r\nINSTALLER=setup.exe\r\n");
  // The "installer" is a shell script whose only effect is to create the marker file, so the
  // marker's existence tells whether it was started.
  Fixture::writeFile(release + "/setup.exe",
                     QString("#!/bin/sh\ntouch '%1'\n").arg(marker_).toUtf8());
}

void TestUpdate::cleanup() {
  // The server goes first, as its folder lies in the fixture's scratch space.
  server_.reset();
  f_.reset();
}

// `rules` is the inside of a JSON array: an empty value gives {"rules": []}, which leaves the
// server's answers unaltered.
void TestUpdate::startServer(const QByteArray& rules) {
  server_ = std::make_unique<UpdateServerProcess>(f_->scratch("server"));
  QVERIFY(server_->start(
      "{\"rules\": [" + rules + "]}",
      {"--server-info", Fixture::appDir() + "/config/serverInfo.ini", "--tls", tls_.path()}));
  // The port is known only once the server runs, so the address is written to the configuration
  // after the start and before any Update reads it.
  const QUrl base(server_->baseUrl());
  const QString cfg = XCommon::GetAppDirPath() + "config\\serverInfo.ini";
  QVERIFY(XCommon::WriteIniValue(cfg, "SERVER", "ADDRESS", base.scheme() + "://" + base.host()));
  QVERIFY(XCommon::WriteIniValue(cfg, "SERVER", "PORT", QString::number(base.port())));
}

bool TestUpdate::runAnswering(bool yes) {
  bool asked = false;
  QTimer timer;
  // The question is modal and holds StartUpdate until it is answered, so the click has to come
  // from a timer that was started beforehand. Ticks that find no message box do nothing.
  connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    asked = true;
    QCOMPARE(box->text(), QString("新版本已下载完成，请问是否立即安装新版本？"));
    QCOMPARE(box->windowTitle(), QString("Update"));
    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
  });
  timer.start(10);
  Update update;
  update.StartUpdate();
  return asked;
}

int TestUpdate::installerDownloads() const {
  int n = 0;
  for (const auto& req : server_->requests())
    if (req.value("path").toString().startsWith("/installer/")) ++n;
  return n;
}

void TestUpdate::theRoad_data() {
  QTest::addColumn<QByteArray>("rule");
  QTest::addColumn<bool>("yes");
  QTest::addColumn<bool>("asked");
  QTest::addColumn<bool>("runs");
  QTest::newRow("yes starts it") << QByteArray() << true << true << true;
  QTest::newRow("no leaves it") << QByteArray() << false << true << false;
  QTest::newRow("another digest asks nothing")
      << QByteArray(
             R"({"path": "/api/version/query", "set": {"md5": "0123456789abcdef0123456789abcdef"}})")
      << true << false << false;
  QTest::newRow("a plain HTTP address is not fetched")
      << QByteArray(
             R"({"path": "/api/version/query", "set": {"url": "http://127.0.0.1:1/setup.exe"}})")
      << true << false << false;
  QTest::newRow("no address, nothing")
      << QByteArray(R"({"path": "/api/version/query", "remove": ["url"]})") << true << false
      << false;
  QTest::newRow("a file name with a folder is not used")
      << QByteArray(R"({"path": "/api/version/query", "set": {"filename": "..\\..\\setup.exe"}})")
      << true << false << false;
}

void TestUpdate::theRoad() {
  QFETCH(QByteArray, rule);
  QFETCH(bool, yes);
  QFETCH(bool, asked);
  QFETCH(bool, runs);
  startServer(rule);
  QCOMPARE(runAnswering(yes), asked);
  if (runs) {
    // The installer runs as a process of its own and may still be starting when StartUpdate
    // returns, hence the polling.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker_), 30000);
  } else {
    QVERIFY(!QFileInfo::exists(marker_));
  }
  if (asked) QVERIFY(QFileInfo::exists(downloaded()));
}

// The first run is answered with no and leaves the verified file behind. The second must ask again
// without fetching: the count stays at 1.
void TestUpdate::aVerifiedInstallerOfAnEarlierRunIsAskedForAtOnce() {
  startServer("");
  QVERIFY(runAnswering(false));
  QCOMPARE(installerDownloads(), 1);
  QVERIFY(runAnswering(true));
  QCOMPARE(installerDownloads(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker_), 30000);
}

void TestUpdate::theQueryCarriesTheVersionAsItIs() {
  t_server_info server;
  server.address = "https://127.0.0.1";
  server.port = "8090";
  server.getVersionInfo = "/api/version/query";
  // Unescaped, this version would split into version=1.0 and a second item x; the last check
  // catches that.
  const QUrl url(Update::QueryUrl(server, "1.0&x=y 2"));
  const QUrlQuery query(url);
  QCOMPARE(query.queryItemValue("version", QUrl::FullyDecoded), QString("1.0&x=y 2"));
  QCOMPARE(query.queryItemValue("fileName"), QString("Assistant"));
  QCOMPARE(query.queryItemValue("fileGroup"), QString("Velmora"));
  QVERIFY(!query.hasQueryItem("x"));
}

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
