// The check page end to end on an emulated PC of the test's own: the main
// window in this program (offscreen), the repair program and the system tools and stand-ins as the
// suite ships them. A broken PC is checked through "开始检测", every item is handed to
// VelmoraCheck.exe, repaired, answered and regrouped, and the score ends at 100; not elevated, the
// machine's repairs fail and the page says so.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>

#include "mainwindowtwo.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"
#include "platform/usb.h"
#include "syscheck/achecing.h"
#include "syscheck/acheckinglistdlg.h"
#include "syscheck/acheckingresult.h"
#include "syscheck/asyscheckdlg.h"
#include "ui_test_support.h"
#include "uilook.h"
#include "version_box_closer.h"
#include "xcommon.h"

namespace {

const QString kSuite = QStringLiteral(VELMORA_SUITE_DIR);
const QString kStandins = QStringLiteral(VELMORA_STANDINS_DIR);
// A repair run with a driver setup and the agent's installation takes a while on a loaded machine.
constexpr int kRunMs = 240000;

QString AppDir() { return QCoreApplication::applicationDirPath(); }

bool Run(const QString& command) {
  int status = -1;
  platform::testing::runCommand(command.toStdString(), &status);
  return status == 0;
}

QString Quoted(const QString& path) { return "'" + path + "'"; }

QStringList Descriptions(const QList<CheckTreeItemInfo*>& items) {
  QStringList out;
  for (const CheckTreeItemInfo* item : items) out << item->strDesc;
  return out;
}

}  // namespace

class TestSysCheckE2e : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void brokenPcIsRepaired_data();
  void brokenPcIsRepaired();
  // Not a test: the timings of scripts/bench/check-run, which sets VELMORA_BENCH_CHECK_RUN.
  void benchmarkCheckRun();

 private:
  void LayOutProgramFolder();
  void StopStarted();
  bool FirefoxTrusts(const QString& nickname) const;

  std::unique_ptr<platform::testing::TempMachine> machine_;
  QString firefoxProfile_;
  VersionBoxCloser versionBoxes_;
};

// The program folder is this test's own: the repair program must lie beside the window that
// takes its answers, and the repairs write the configuration and the agent's certificates.
void TestSysCheckE2e::initTestCase() {
  QString other;
  if (XCommon::xFindProcess("VelmoraCheck.exe", other))
    QSKIP("a repair program of another test runs on this machine");
  LayOutProgramFolder();
}

void TestSysCheckE2e::LayOutProgramFolder() {
  const QString dir = AppDir();
  QFile::remove(dir + "/VelmoraCheck.exe");
  QVERIFY(QFile::copy(kSuite + "/VelmoraCheck.exe", dir + "/VelmoraCheck.exe"));
  QFile::setPermissions(dir + "/VelmoraCheck.exe",
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  for (const char* shared : {"Calvessa.dll", "Dormaine.dll", "Estrovel.dll", "driver", "message"}) {
    QFile::remove(dir + "/" + shared);
    QVERIFY(QFile::link(kSuite + "/" + shared, dir + "/" + shared));
  }
  // Copies of their own: the agent's certificates are made anew below, into both.
  for (const char* own : {"config", "ssl"})
    QVERIFY(Run("rm -rf " + Quoted(dir + "/" + own) + " && cp -r " + Quoted(kSuite + "/" + own) +
                " " + Quoted(dir + "/" + own)));
  QVERIFY(Run(Quoted(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/make-agent-cert")) + " " +
              Quoted(dir) + " >/dev/null"));
  QDir().mkpath(dir + "/control");
  QFile::remove(dir + "/control/NetONEX.dll");
  QVERIFY(QFile::link(kStandins + "/control/NetONEX.dll", dir + "/control/NetONEX.dll"));
  // The agent's installer: starts an agent (a program that only waits, under the agent's name)
  // and registers the control that comes with it, as the real one does; it notes each agent.
  QDir().mkpath(dir + "/localServer");
  QFile installer(dir + "/localServer/TarnwickInstall.exe");
  QVERIFY(installer.open(QIODevice::WriteOnly | QIODevice::Truncate));
  installer.write(("#!/bin/sh\nsys=\"$VELMORA_MACHINE_ROOT/drive_c/windows/system32\"\n"
                   "\"$sys/regsvr32.exe\" /s '" +
                   QStringLiteral(VELMORA_QUENLIDA_CONTROL) +
                   "' || exit 1\n"
                   "mkdir -p \"$VELMORA_MACHINE_ROOT/agent\"\n"
                   "cp /bin/sleep \"$VELMORA_MACHINE_ROOT/agent/Tarnwick.exe\"\n"
                   "\"$VELMORA_MACHINE_ROOT/agent/Tarnwick.exe\" 600 </dev/null >/dev/null 2>&1 &\n"
                   "echo $! >> \"$VELMORA_MACHINE_ROOT/agent.pids\"\n")
                      .toUtf8());
  installer.close();
  QFile::setPermissions(installer.fileName(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A fresh PC is broken in every way the check looks at: no token driver for the plugged token,
// no signing controls, no agent and no HTTPS root, the browser's settings and trusted sites
// missing.
void TestSysCheckE2e::init() {
  machine_ = std::make_unique<platform::testing::TempMachine>();
  for (const char* tool : {"regedit.exe", "regsvr32.exe", "msiexec.exe"})
    for (auto folder :
         {platform::knownfolders::Folder::System32, platform::knownfolders::Folder::SysWOW64})
      QVERIFY(
          QFile::copy(kStandins + "/" + tool,
                      QString::fromStdString(platform::knownfolders::path(folder)) + "/" + tool));
  for (const char* key : {"Zones\\2", "ZoneMap\\Ranges", "ZoneMap\\Domains"}) {
    platform::reg::Key k;
    platform::reg::createKey(
        platform::reg::Root::CurrentUser,
        std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\") + key, &k);
  }
  QVERIFY(platform::usb::plugEmulated("096e", "0309", "E2E-RSA-1"));
  qputenv("VELMORA_DRIVER_SETUP_DELAY", "20");
  // The user's Firefox has a profile that lacks the agent's roots.
  int status = -1;
  firefoxProfile_ = QString::fromStdString(
                        platform::testing::runCommand(
                            Quoted(kStandins + "/emulated-pc").toStdString() + " firefox", &status))
                        .trimmed();
  QVERIFY2(status == 0 && !firefoxProfile_.isEmpty(), qPrintable(firefoxProfile_));
  QVERIFY(!FirefoxTrusts("ssl_tarnwickroot"));
}

// Whether the Firefox profile holds a certificate of that nickname trusted for servers, as NSS's
// own tool lists it.
bool TestSysCheckE2e::FirefoxTrusts(const QString& nickname) const {
  int status = -1;
  const QString listing = QString::fromStdString(
      platform::testing::runCommand(Quoted(kSuite + "/ssl/sslutil/certutil.exe").toStdString() +
                                        " -L -d " + Quoted("sql:" + firefoxProfile_).toStdString(),
                                    &status));
  return status == 0 && listing.contains(QRegularExpression(
                            "^" + QRegularExpression::escape(nickname) + " +C,, *$",
                            QRegularExpression::MultilineOption));
}

void TestSysCheckE2e::StopStarted() {
  // Only what this test started: the agents its installer noted and the repair program of its
  // own folder.
  const QString pids = QString::fromStdString(machine_->root()) + "/agent.pids";
  QFile file(pids);
  if (file.open(QIODevice::ReadOnly))
    for (const QByteArray& id : file.readAll().split('\n'))
      if (id.toInt() > 0) platform::process::terminate(id.toInt());
  bool ok = false;
  const std::string mine = (AppDir() + "/VelmoraCheck.exe").toStdString();
  for (const platform::process::Entry& e : platform::process::list(&ok))
    if (e.exePath == mine) platform::process::terminate(e.pid);
}

void TestSysCheckE2e::cleanup() {
  StopStarted();
  machine_.reset();
}

void TestSysCheckE2e::brokenPcIsRepaired_data() {
  QTest::addColumn<bool>("elevated");
  QTest::newRow("elevated") << true;
  QTest::newRow("not elevated") << false;
}

void TestSysCheckE2e::brokenPcIsRepaired() {
  QFETCH(bool, elevated);
  platform::machine::Facts facts = platform::machine::facts();
  facts.elevated = elevated;
  platform::machine::writeFacts(facts);

  // As the program shows it: its fonts and style sheet.
  uilook::InstallFontFallbacks();
  qApp->setStyleSheet(uilook::ApplicationStyleSheet());
  MainWindowTwo window(false);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  AChecing* page = window.CheckPage();
  ACheckingListDlg* list = page->CheckList();
  QSignalSpy scores(list, &ACheckingListDlg::ResultScore);
  QSignalSpy repairStarts(list, &ACheckingListDlg::Sig_StartRepair);
  QCOMPARE(window.PageStack()->currentWidget(), static_cast<QWidget*>(window.SysCheckPage()));
  QTest::mouseClick(window.SysCheckPage()->StartButton(), Qt::LeftButton);
  QCOMPARE(window.PageStack()->currentWidget(), static_cast<QWidget*>(page));

  // Every item is found broken and handed over at once.
  QTRY_COMPARE_WITH_TIMEOUT(repairStarts.count(), 1, kRunMs);
  const int waiting = list->RepairItems().size();
  const QStringList handed = Descriptions(list->RepairItems());
  QVERIFY2(waiting >= 10 && handed.contains("Velmora RSA token驱动") &&
               handed.contains("NetoneX证书控件") && handed.contains("SSL根证书") &&
               handed.contains("信任站点 本地签名服务(http)"),
           qPrintable(handed.join(", ")));
  uitest::Grab(&window).save(
      uitest::ScreenshotPath(QString("syscheck-e2e-repairing%1.png").arg(elevated ? "" : "-user")));
  QTRY_VERIFY_WITH_TIMEOUT(!scores.isEmpty(), kRunMs);
  QVERIFY(list->RepairItems().isEmpty());
  // Firefox is the user's own: its check mended it in place, elevated or not.
  for (const char* nickname : {"ssl_tarnwickroot", "ssl_tarnwickca"})
    QVERIFY2(FirefoxTrusts(nickname), nickname);
  uitest::Grab(&window).save(
      uitest::ScreenshotPath(QString("syscheck-e2e-result%1.png").arg(elevated ? "" : "-user")));
  ACheckingResult* result = page->Result();
  QVERIFY(result->isVisible());
  if (elevated) {
    QCOMPARE(scores.last()[0].toInt(), 100);
    QVERIFY2(list->FailedItems().isEmpty(),
             qPrintable(Descriptions(list->FailedItems()).join(", ")));
    QCOMPARE(result->State()->text(), QStringLiteral("正常"));
    // Checked again from a clean start: in order at once, nothing handed over.
    scores.clear();
    QTest::mouseClick(result->RecheckButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!scores.isEmpty(), kRunMs);
    QCOMPARE(scores.last()[0].toInt(), 100);
    QCOMPARE(repairStarts.count(), 1);
    QCOMPARE(list->NormalItems().size(), list->AllItems().size());

    // Broken again, item by item: a browser setting turned off, the NetONEX control unregistered,
    // the agent stopped. What broke is handed over and repaired; the score is 100 again.
    QCOMPARE(
        platform::reg::writeDword(
            platform::reg::Root::CurrentUser,
            "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2", "1001", 3),
        0L);
    const std::string sysWow =
        platform::knownfolders::path(platform::knownfolders::Folder::SysWOW64);
    QCOMPARE(platform::process::runAndWait(
                 platform::knownfolders::path(platform::knownfolders::Folder::System32) +
                     "/regsvr32.exe",
                 {"/u", "/s", sysWow + "/NetONEX.dll"}, "", 60000),
             0);
    StopStarted();
    scores.clear();
    QTest::mouseClick(result->RecheckButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(repairStarts.count(), 2, kRunMs);
    const QStringList again = Descriptions(list->RepairItems());
    QVERIFY2(again.contains("NetoneX证书控件") && again.contains("下载已签名的ActiveX控件") &&
                 !again.contains("SSL根证书"),
             qPrintable(again.join(", ")));
    QTRY_VERIFY_WITH_TIMEOUT(!scores.isEmpty(), kRunMs);
    QCOMPARE(scores.last()[0].toInt(), 100);
    QCOMPARE(Descriptions(list->RepairedItems()).size(), again.size());
  } else {
    // What belongs to the machine is refused; the user's own settings are mended.
    QVERIFY(scores.last()[0].toInt() < 100);
    const QStringList failed = Descriptions(list->FailedItems());
    QVERIFY2(failed.contains("SSL根证书") && failed.contains("NetoneX证书控件") &&
                 failed.contains("Velmora RSA token驱动"),
             qPrintable(failed.join(", ")));
    QVERIFY(!failed.contains("信任站点 本地签名服务(http)"));
    QCOMPARE(result->State()->text(), QStringLiteral("异常"));
  }
}

// From the click to the result shown: a PC with two tokens, every item broken and repaired (a
// fresh PC each run), then the same PC healthy. Medians of five runs each, in milliseconds.
void TestSysCheckE2e::benchmarkCheckRun() {
  if (qEnvironmentVariableIsEmpty("VELMORA_BENCH_CHECK_RUN")) QSKIP("benchmark only");
  auto median = [](QList<qint64> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  QList<qint64> broken, healthy;
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      cleanup();
      init();
    }
    QVERIFY(platform::usb::plugEmulated("096e", "0310", "BENCH-SM2-1"));
    MainWindowTwo window(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ACheckingListDlg* list = window.CheckPage()->CheckList();
    QSignalSpy scores(list, &ACheckingListDlg::ResultScore);
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(window.SysCheckPage()->StartButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!scores.isEmpty(), kRunMs);
    broken << timer.elapsed();
    QCOMPARE(scores.last()[0].toInt(), 100);
    if (i > 0) continue;
    for (int j = 0; j < 5; ++j) {
      scores.clear();
      timer.restart();
      QTest::mouseClick(window.CheckPage()->Result()->RecheckButton(), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(!scores.isEmpty(), kRunMs);
      healthy << timer.elapsed();
      QCOMPARE(scores.last()[0].toInt(), 100);
    }
  }
  qInfo().noquote() << QString("check-run: healthy PC, two tokens: median %1 ms (%2)")
                           .arg(median(healthy))
                           .arg([&] {
                             QStringList t;
                             for (qint64 v : healthy) t << QString::number(v);
                             return t.join(" ");
                           }());
  qInfo().noquote()
      << QString("check-run: every item broken and repaired: median %1 ms").arg(median(broken));
}

QTEST_MAIN(TestSysCheckE2e)
#include "tst_syscheck_e2e.moc"
