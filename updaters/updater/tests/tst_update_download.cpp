// The download page against the suite's update server over HTTPS: a package is downloaded,
// verified and applied; anything that is not a verified HTTPS download of the server's digest is
// never applied, and the installation stays byte for byte as it was.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "machine_trust.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "update_server_process.h"
#include "update_tree.h"
#include "updater/maincontent.h"
#include "updater/transfer_text.h"
#include "xcommon.h"
#include "xcommon_test_support.h"
#include "xhttpclassex.h"

using http_test::UpdateServerProcess;
using update_tree::TreeHash;
using xcommon_test::Fixture;

namespace {

// Drives the download page, MainContent, against a server process and judges it by the result
// signal, the files on disk and the requests the server recorded. Certificates are made once;
// before each row the installed tree under e2e and the offered release 1.2.0 are built afresh. A
// test then starts the server, which also writes its address into serverInfo.ini, fetches the
// offer with query() and hands it to the page through run(). The server has to be started before
// query() or downloads(), since both go through server_. The page's paths use backslashes, so they
// are converted before Qt looks for the files.
QString native(const QString& path) {
  return QString::fromStdString(platform::paths::toNative(path.toStdString()));
}

// Names the same version that init() writes into the installed tree, so the release 1.2.0 counts
// as newer.
const char kQuery[] = R"({"projectId":"velmora","supportSystem":"PC","version":"1.0.0.1"})";

// The defaults stand for a page that gave no result in time. They look like an empty success, so
// shown has to be checked before isError means anything.
struct Result {
  bool shown = false;
  QString text;
  bool isError = false;
};

}  // namespace

class TestUpdateDownload : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void aPackageIsDownloadedVerifiedAndApplied();
  void theVersionQueryLeadsTheWay_data();
  void theVersionQueryLeadsTheWay();
  void anInstallerIsDownloadedVerifiedAndStarted();
  void aVerifiedFileOfAnEarlierRunIsUsedAgain();
  void refusedDownloadsLeaveTheInstallationAsItWas_data();
  void refusedDownloadsLeaveTheInstallationAsItWas();
  void aStopDuringTheDownloadEndsIt();
  void theSizeIsAskedBeforeTheDownload_data();
  void theSizeIsAskedBeforeTheDownload();

 private:
  QString tlsDir(const QString& name) const { return tlsBase_.path() + "/" + name; }
  QString install(const QString& relative) const { return Fixture::appDir() + "/e2e/" + relative; }
  void startServer(const QByteArray& rules, const QString& tls = "trusted");
  t_version_info_new query();
  // The package downloads the server has served.
  int downloads() const;
  Result run(MainContent& page, const t_version_info_new& info,
             const std::function<void(MainContent&)>& onProgress = {});

  // Lives as long as the test object, so the certificates serve every row; the fixture and the
  // server below are replaced for each one.
  QTemporaryDir tlsBase_;
  std::unique_ptr<Fixture> f_;
  std::unique_ptr<UpdateServerProcess> server_;
};

void TestUpdateDownload::initTestCase() {
  QVERIFY(tlsBase_.isValid());
  // Two separate sets: init() imports the root of "trusted" alone, so a server started with
  // "stranger" shows a certificate the machine has no root for.
  for (const QString name : {"trusted", "stranger"}) {
    QProcess make;
    make.start(QStringLiteral(VELMORA_STANDINS_DIR "/update-server"), {"tls", tlsDir(name)});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);
  }
}

// Qt Test calls this before each row of each test. The program folder outlives a row, so whatever
// a row may have changed there is put back here and not taken for granted.
void TestUpdateDownload::init() {
  f_ = std::make_unique<Fixture>();
  // startServer() overwrites ADDRESS and PORT in this file, so each row begins with the packaged
  // copy.
  Fixture::writeFile(Fixture::appDir() + "/config/serverInfo.ini",
                     Fixture::readFile(VELMORA_SOURCE_DIR "/package/config/serverInfo.ini"));
  // QFile::copy does not overwrite: with a library left in place the copy would fail.
  QFile::remove(Fixture::appDir() + "/XZip.dll");
  QVERIFY(QFile::copy(XZIP_LIBRARY, Fixture::appDir() + "/XZip.dll"));
  QDir(Fixture::appDir() + "/e2e").removeRecursively();
  Fixture::writeFile(install("config/version.ini"), "[VERSIONINFO]\r\nVER=1.0.0.1\r\n");
  Fixture::writeFile(install("Calvessa.dll"), "old module");
  // The timeout is set on the class and not on one object, so the 1000 ms of the stalling row
  // would otherwise carry over to later rows.
  XHttpClassEx::setStallTimeoutMs(30000);
  std::string error;
  QVERIFY2(platform::reg::importFile((tlsDir("trusted") + "/rootstore.reg").toStdString(), &error),
           error.c_str());
  // The import above comes first: the count of 1 shows that the root just imported, and no other,
  // was taken up.
  QCOMPARE(http_trust::TrustMachineRoots(), 1);

  // The release the server offers: a package that replaces the version file and a module and adds
  // a file in a new folder.
  const QString release = f_->scratch("server/releases/1.2.0");
  Fixture::writeFile(release + "/release.ini", "[RELEASE]\r\nUPGRADE_STRATEGY=OPTIONAL\r\n");
  // currentPath is looked up below package/update and dstPath below the program folder. So
  // update/Calvessa.dll replaces e2e/Calvessa.dll, and new.txt goes to e2e/newdir, which does not
  // exist yet.
  Fixture::writeFile(release + "/package/updateCfg.xml",
                     "<update><replace>"
                     "<f name=\"version.ini\" currentPath=\"config\\version.ini\" "
                     "dstPath=\"e2e\\config\\version.ini\"/>"
                     "<f name=\"Calvessa.dll\" currentPath=\"Calvessa.dll\" "
                     "dstPath=\"e2e\\Calvessa.dll\"/></replace>"
                     "<add><f name=\"new.txt\" currentPath=\"new.txt\" "
                     "dstPath=\"e2e\\newdir\\new.txt\"/></add></update>");
  Fixture::writeFile(release + "/package/update/config/version.ini",
                     "[VERSIONINFO]\r\nVER=1.2.0\r\n");
  Fixture::writeFile(release + "/package/update/Calvessa.dll", "new module");
  Fixture::writeFile(release + "/package/update/new.txt", QByteArray(3 * 1024 * 1024, 'n'));
}

void TestUpdateDownload::cleanup() {
  // The server works in the fixture's scratch folder, so it has to go before the fixture does.
  server_.reset();
  XHttpClassEx::setStallTimeoutMs(30000);
  QDir(Fixture::appDir() + "/e2e").removeRecursively();
  QFile::remove(Fixture::appDir() + "/XZip.dll");
  f_.reset();
}

// The rules are JSON objects joined by commas, without the brackets; an empty string gives an
// empty list, a server with no special behaviour. An empty tls leaves out the --tls option.
void TestUpdateDownload::startServer(const QByteArray& rules, const QString& tls) {
  server_ = std::make_unique<UpdateServerProcess>(f_->scratch("server"));
  QStringList args{"--server-info", Fixture::appDir() + "/config/serverInfo.ini"};
  if (!tls.isEmpty()) args << "--tls" << tlsDir(tls);
  QVERIFY(server_->start("{\"rules\": [" + rules + "]}", args));
  // The address is known once the server has started, so the settings are written last. The scheme
  // and host go into one key and the port into another.
  const QUrl base(server_->baseUrl());
  const QString cfg = XCommon::GetAppDirPath() + "config\\serverInfo.ini";
  QVERIFY(XCommon::WriteIniValue(cfg, "SERVER", "ADDRESS", base.scheme() + "://" + base.host()));
  QVERIFY(XCommon::WriteIniValue(cfg, "SERVER", "PORT", QString::number(base.port())));
}

// The answer as the version query gets it (over a server the machine trusts).
t_version_info_new TestUpdateDownload::query() {
  t_version_info_new info;
  XHttpClassEx http;
  http.httpPost(server_->baseUrl() + "/api/version/query", kQuery);
  // A failed parse is a warning and no test failure; the caller notices it by what is missing,
  // such as an empty download address.
  if (!XCommon::ParseServerVersionInfo(http.getDownloadData(), info))
    qWarning() << "no version answer";
  return info;
}

int TestUpdateDownload::downloads() const {
  int n = 0;
  // HEAD requests go to the same paths and are left out, so asking for the size does not count as
  // a download.
  for (const auto& req : server_->requests())
    if (req.value("path").toString().startsWith("/download/") &&
        req.value("method").toString() == "GET")
      ++n;
  return n;
}

Result TestUpdateDownload::run(MainContent& page, const t_version_info_new& info,
                               const std::function<void(MainContent&)>& onProgress) {
  Result r;
  // The spy is set up before the page starts, because a refusal may be signalled before
  // OpreatorGetNewVersion returns.
  QSignalSpy shown(&page, &MainContent::Sig_ShowInfo);
  if (onProgress) {
    // Zero is skipped, so the callback runs once bytes have been counted. It runs on each later
    // change too and has to bear being called again. With the page as context, the connection ends
    // with it.
    connect(page.ProgressBar(), &QProgressBar::valueChanged, &page, [&page, onProgress](int v) {
      if (v > 0) onProgress(page);
    });
  }
  page.SetVersionInfo(info);
  page.OpreatorGetNewVersion(false);
  // wait() looks for a new signal, so it would sit out its 60 seconds if the result had already
  // come; hence the check for an empty spy first.
  if (shown.isEmpty() && !shown.wait(60000)) return r;
  r.shown = true;
  r.text = shown.at(0).at(0).toString();
  r.isError = shown.at(0).at(1).toBool();
  return r;
}

void TestUpdateDownload::aPackageIsDownloadedVerifiedAndApplied() {
  startServer("");
  MainContent page;
  const Result r = run(page, query());
  QVERIFY(r.shown);
  QCOMPARE(r.text, QString("新版本升级成功！"));
  QVERIFY(!r.isError);
  QVERIFY(!page.IsInstall());
  QCOMPARE(Fixture::readFile(install("config/version.ini")),
           QByteArray("[VERSIONINFO]\r\nVER=1.2.0\r\n"));
  QCOMPARE(Fixture::readFile(install("Calvessa.dll")), QByteArray("new module"));
  QCOMPARE(Fixture::readFile(install("newdir/new.txt")).size(), 3 * 1024 * 1024);
  // The file keeps its final name in the version's folder; the temporary one is gone.
  QVERIFY(page.FinalPath().endsWith("Velmora\\Update\\1.2.0\\update_1.2.0_.zip"));
  QVERIFY(QFileInfo::exists(native(page.FinalPath())));
  QVERIFY(!QFileInfo::exists(native(page.TemporaryPath())));
  // The label has to agree with the file on disk, not just with a size the server announced.
  QCOMPARE(page.SizeLabel()->text(),
           transfer_text::SizeText(QFileInfo(native(page.FinalPath())).size()));
}

void TestUpdateDownload::theVersionQueryLeadsTheWay_data() {
  QTest::addColumn<QString>("installed");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("isError");
  QTest::addColumn<QByteArray>("moduleAfter");
  QTest::newRow("an older version is updated")
      << "1.0.0.1"
      << "新版本升级成功！" << false << QByteArray("new module");
  // The installed version equals the offered one; the untouched module shows that nothing was
  // applied.
  QTest::newRow("the newest version stays")
      << "1.2.0"
      << "当前已经是最新版本！" << false << QByteArray("old module");
}

void TestUpdateDownload::theVersionQueryLeadsTheWay() {
  QFETCH(QString, installed);
  QFETCH(QString, text);
  QFETCH(bool, isError);
  QFETCH(QByteArray, moduleAfter);
  // Here the page asks for itself: StartVersionQuery gets no version info, so the project and the
  // installed version have to stand in the program folder's own config, not in the one under e2e.
  Fixture::writeFile(Fixture::appDir() + "/config/clientCfg.ini",
                     "[CLIENT_SECTION]\r\nPROJECT_ID=velmora\r\n");
  Fixture::writeFile(Fixture::appDir() + "/config/version.ini",
                     ("[VERSIONINFO]\r\nVER=" + installed + "\r\n").toUtf8());
  startServer("");
  MainContent page;
  QSignalSpy shown(&page, &MainContent::Sig_ShowInfo);
  page.StartVersionQuery();
  QVERIFY(shown.wait(60000));
  QCOMPARE(shown.at(0).at(0).toString(), text);
  QCOMPARE(shown.at(0).at(1).toBool(), isError);
  QCOMPARE(Fixture::readFile(install("Calvessa.dll")), moduleAfter);
}

void TestUpdateDownload::anInstallerIsDownloadedVerifiedAndStarted() {
  const QString release = f_->scratch("server/releases/1.2.0");
  // With the package folder gone, the installer named in release.ini is what the release has to
  // offer.
  QVERIFY(QDir(release + "/package").removeRecursively());
  const QString marker = f_->scratch("installer-ran");
  Fixture::writeFile(release + "/release.ini", "[RELEASE]\r\nINSTALLER=setup.exe\r\n");
  // The installer is a shell script that creates the marker file, so the marker proves that it was
  // started and not merely downloaded.
  Fixture::writeFile(release + "/setup.exe",
                     QString("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
  startServer("");
  const QByteArray before = TreeHash(Fixture::appDir() + "/e2e");
  MainContent page;
  QSignalSpy exit(&page, &MainContent::Sig_ExitApp);
  QSignalSpy shown(&page, &MainContent::Sig_ShowInfo);
  page.SetVersionInfo(query());
  page.OpreatorGetNewVersion(false);
  QVERIFY(exit.wait(60000));
  // On this road the page asks the program to exit instead of showing a result.
  QVERIFY(shown.isEmpty());
  QVERIFY(page.IsInstall());
  QVERIFY(page.FinalPath().endsWith("install_1.2.0_.exe"));
  // The installer is a process of its own and may create its marker after the exit signal, so the
  // file is polled for.
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
  QCOMPARE(TreeHash(Fixture::appDir() + "/e2e"), before);
}

void TestUpdateDownload::aVerifiedFileOfAnEarlierRunIsUsedAgain() {
  startServer("");
  t_version_info_new info = query();
  {
    MainContent first;
    QCOMPARE(run(first, info).text, QString("新版本升级成功！"));
  }
  QCOMPARE(downloads(), 1);
  // The server's digest in capitals is the same digest.
  info.upgradePackInfo.packMd5 = info.upgradePackInfo.packMd5.toUpper();
  // The old module is put back, so finding the new one below proves that the kept file was applied
  // a second time, while the download count stays at 1.
  Fixture::writeFile(install("Calvessa.dll"), "old module");
  MainContent second;
  QCOMPARE(run(second, info).text, QString("新版本升级成功！"));
  QCOMPARE(Fixture::readFile(install("Calvessa.dll")), QByteArray("new module"));
  QCOMPARE(downloads(), 1);
}

// rule and tls shape the server under test, change names what is altered in the offer or the
// timeout, and expected is a part of the error text, so that a row cannot pass by failing for
// another reason.
void TestUpdateDownload::refusedDownloadsLeaveTheInstallationAsItWas_data() {
  QTest::addColumn<QByteArray>("rule");
  QTest::addColumn<QString>("tls");
  QTest::addColumn<QString>("change");
  QTest::addColumn<QString>("expected");
  QTest::newRow("another digest") << QByteArray() << "trusted"
                                  << "md5"
                                  << "校验不符";
  QTest::newRow("a plain HTTP address") << QByteArray() << "trusted"
                                        << "http"
                                        << "不是HTTPS";
  QTest::newRow("a server certificate not trusted") << QByteArray() << "stranger"
                                                    << ""
                                                    << "证书";
  QTest::newRow("a body that is not the package")
      << QByteArray(R"({"path": "/download/*", "body": "not a zip"})") << "trusted"
      << ""
      << "校验不符";
  QTest::newRow("a server that answers 404")
      << QByteArray(R"({"path": "/download/*", "status": 404})") << "trusted"
      << ""
      << "404";
  // Needs the "stall" change: it cuts the timeout from 30000 to 1000 ms.
  QTest::newRow("a server that stalls")
      << QByteArray(R"({"path": "/download/*", "hang": true})") << "trusted"
      << "stall"
      << "无响应";
  QTest::newRow("a version that climbs out") << QByteArray() << "trusted"
                                             << "version"
                                             << "获取新版本失败";
  QTest::newRow("no pack with both address and digest") << QByteArray() << "trusted"
                                                        << "nopack"
                                                        << "获取新版本失败";
}

void TestUpdateDownload::refusedDownloadsLeaveTheInstallationAsItWas() {
  QFETCH(QByteArray, rule);
  QFETCH(QString, tls);
  QFETCH(QString, change);
  QFETCH(QString, expected);
  startServer(rule, tls);
  // The version query itself is not what is tested: it asks a server the machine trusts.
  t_version_info_new info;
  {
    // startServer() assigns a new process to server_, which would destroy the one under test, so
    // that one is taken out first and put back by reset(), which ends the helper server.
    UpdateServerProcess* tested = server_.release();
    startServer("");
    info = query();
    const QString honest = server_->baseUrl();
    server_.reset(tested);
    // The offer names the helper's address. Swapping it for the tested server's sends the download
    // there, while the digest and the rest of the offer stay as the helper gave them.
    info.upgradePackInfo.downloadUrl.replace(honest, server_->baseUrl());
  }
  QVERIFY(!info.upgradePackInfo.downloadUrl.isEmpty());
  // 32 hexadecimal digits, the length of an MD5 digest, so it is the comparison that has to refuse
  // it and not its form.
  if (change == "md5") info.upgradePackInfo.packMd5 = "0123456789abcdef0123456789abcdef";
  if (change == "http") info.upgradePackInfo.downloadUrl.replace("https://", "http://");
  if (change == "stall") XHttpClassEx::setStallTimeoutMs(1000);
  if (change == "version") info.version = "..\\..\\x";
  if (change == "nopack") info.upgradePackInfo.packMd5.clear();
  // Taken after the offer is altered and before the page starts, so any difference afterwards is
  // the page's doing.
  const QByteArray before = TreeHash(Fixture::appDir() + "/e2e");
  MainContent page;
  const Result r = run(page, info);
  QVERIFY(r.shown);
  QVERIFY(r.isError);
  QVERIFY2(r.text.contains(expected), qPrintable(r.text));
  QCOMPARE(TreeHash(Fixture::appDir() + "/e2e"), before);
  // The path can be empty when the offer is refused before a file name is formed, and then there
  // is no file to look for.
  if (!page.FinalPath().isEmpty())
    QVERIFY(!QFileInfo::exists(page.DownloadDir() + "/update_1.2.0_.zip"));
  if (!page.TemporaryPath().isEmpty()) QVERIFY(!QFileInfo::exists(native(page.TemporaryPath())));
}

void TestUpdateDownload::aStopDuringTheDownloadEndsIt() {
  // 4096 bytes every 20 ms are about 200 KB a second, so progress is reported while much of the
  // body is still to come and the stop falls within the transfer.
  startServer(R"({"path": "/download/*", "slow": {"bytes": 4096, "intervalMs": 20}})");
  const QByteArray before = TreeHash(Fixture::appDir() + "/e2e");
  MainContent page;
  // Runs inside the progress bar's valueChanged signal, so the page is stopped from within its own
  // handling of the download.
  const Result r = run(page, query(), [](MainContent& p) {
    p.RequestStop();
    p.StopApp();
  });
  QVERIFY(r.shown);
  QVERIFY(r.isError);
  QVERIFY2(r.text.contains("下载已取消"), qPrintable(r.text));
  QCOMPARE(TreeHash(Fixture::appDir() + "/e2e"), before);
  QVERIFY(!QFileInfo::exists(native(page.TemporaryPath())));
}

void TestUpdateDownload::theSizeIsAskedBeforeTheDownload_data() {
  QTest::addColumn<QByteArray>("rule");
  QTest::addColumn<bool>("sizeKnown");
  QTest::newRow("the server tells the size") << QByteArray() << true;
  // The rule hangs HEAD alone; GET on the same path is served, so the download can still succeed
  // without the size.
  QTest::newRow("the server never answers the HEAD request")
      << QByteArray(R"({"method": "HEAD", "path": "/download/*", "hang": true})") << false;
  // The transfer's own size is unknown: the one the HEAD request told stays.
  QTest::newRow("the transfer comes without its size")
      << QByteArray(R"({"method": "GET", "path": "/download/*", "length": false})") << true;
}

// The size label shows the HEAD request's size before any byte of the transfer has come; a
// server that leaves the request unanswered costs the bound, and the download goes on.
void TestUpdateDownload::theSizeIsAskedBeforeTheDownload() {
  QFETCH(QByteArray, rule);
  QFETCH(bool, sizeKnown);
  startServer(rule);
  const t_version_info_new info = query();
  MainContent page;
  QSignalSpy shown(&page, &MainContent::Sig_ShowInfo);
  QSignalSpy progress(page.ProgressBar(), &QProgressBar::valueChanged);
  page.SetVersionInfo(info);
  page.OpreatorGetNewVersion(false);
  // Read before the test returns to the event loop: the size has to be on the label by the time
  // OpreatorGetNewVersion is done. The empty progress spy below shows that it did not come from
  // the transfer.
  const QString before = page.SizeLabel()->text();
  QVERIFY(progress.isEmpty());
  QVERIFY(shown.wait(60000));
  QCOMPARE(shown.at(0).at(0).toString(), QString("新版本升级成功！"));
  const qint64 size = QFileInfo(native(page.FinalPath())).size();
  // Without an answer to HEAD the label still reads "0 B"; the second comparison expects the true
  // size at the end in every row.
  QCOMPARE(before, sizeKnown ? transfer_text::SizeText(size) : QString("0 B"));
  QCOMPARE(page.SizeLabel()->text(), transfer_text::SizeText(size));
  int heads = 0;
  for (const auto& req : server_->requests())
    if (req.value("method").toString() == "HEAD") ++heads;
  // Exactly one, in the hanging row too: an unanswered request is not repeated.
  QCOMPARE(heads, 1);
  QCOMPARE(downloads(), 1);
}

// The page has widgets, which need a QApplication; QTEST_GUILESS_MAIN would not create one.
QTEST_MAIN(TestUpdateDownload)
#include "tst_update_download.moc"
