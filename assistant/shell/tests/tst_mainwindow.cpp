// The main window on the offscreen platform, with the suite's modules beside the test program and
// a driver list of the test's own: pages by tab, certificate names, missing modules, device and
// window messages, and the order of the quit.
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <mutex>

#include "adjustsize.h"
#include "certdlg/acertinfodlg.h"
#include "certdlg/bcertinfodlg.h"
#include "certdlg/threadgetcert.h"
#include "mainwindowtwo.h"
#include "platform/testing/temp_machine.h"
#include "platform/winmsg.h"
#include "shellglobals.h"
#include "suite_folder.h"
#include "syscheck/achecing.h"
#include "syscheck/asyscheckdlg.h"
#include "syscheck/threadsendrepairmsg.h"
#include "traysystem.h"
#include "ui_test_support.h"
#include "uilook.h"
#include "version_box_closer.h"
#include "xcommon.h"
#include "xmessagebox.h"

namespace {

QString AppDir() { return QCoreApplication::applicationDirPath(); }

// Every message logged while it lives, with the quit flag and the count of QuitApp at that moment.
struct LogRecord {
  QString text;
  bool quitFlag;
};
// The window's threads log as well, also while a capture ends: the list is reached only under
// this lock.
std::mutex g_recordsLock;
QList<LogRecord>* g_records = nullptr;

void Record(QtMsgType, const QMessageLogContext&, const QString& msg) {
  std::lock_guard<std::mutex> lock(g_recordsLock);
  if (g_records) g_records->append({msg, g_qQuitApp.load()});
}

class LogCapture {
 public:
  LogCapture() {
    {
      std::lock_guard<std::mutex> lock(g_recordsLock);
      g_records = &records;
    }
    qInstallMessageHandler(Record);
  }
  ~LogCapture() {
    qInstallMessageHandler(nullptr);
    std::lock_guard<std::mutex> lock(g_recordsLock);
    g_records = nullptr;
  }
  int Index(const QString& text) const {
    std::lock_guard<std::mutex> lock(g_recordsLock);
    for (int i = 0; i < records.size(); ++i)
      if (records[i].text.contains(text)) return i;
    return -1;
  }
  bool QuitFlagAt(int i) const {
    std::lock_guard<std::mutex> lock(g_recordsLock);
    return records.at(i).quitFlag;
  }
  int Count(const QString& text) const {
    std::lock_guard<std::mutex> lock(g_recordsLock);
    int n = 0;
    for (const LogRecord& r : records) n += r.text.contains(text) ? 1 : 0;
    return n;
  }
  QList<LogRecord> records;
};

// Closes every message box that shows modally and keeps its text.
class BoxCloser : public QObject {
 public:
  BoxCloser() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (auto* box = qobject_cast<XMessageBox*>(QApplication::activeModalWidget())) {
        texts.append(box->Text());
        box->close();
      }
    });
    timer_.start(10);
  }
  QStringList texts;

 private:
  QTimer timer_;
};

// The version check's failure would also open the web site: the address is kept instead.
class VersionResultSink : public QObject {
  Q_OBJECT

 public:
  VersionResultSink() {
    QDesktopServices::setUrlHandler("http", this, "openUrl");
    QDesktopServices::setUrlHandler("https", this, "openUrl");
  }
  ~VersionResultSink() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }

 public slots:
  void openUrl(const QUrl&) {}

 private:
  VersionBoxCloser closer_;
};

void WaitForCertThread(MainWindowTwo& w) {
  QVERIFY(w.CertThread()->wait(10000));
  QCoreApplication::processEvents();
}

t_cert_info Cert(const QString& csp, const QString& cn) {
  t_cert_info c;
  c.cspName = csp;
  c.subjectCN = cn;
  return c;
}

}  // namespace

class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init() { machine_ = std::make_unique<platform::testing::TempMachine>(); }
  void cleanup() {
    {
      QMutexLocker lock(&g_certInfoListMutex);
      g_certInfoList.clear();
    }
    machine_.reset();
  }

  void turnPage_data();
  void turnPage();
  void receivedListNamesAndPage();
  void missingModule_data();
  void missingModule();
  void deviceEvents_data();
  void deviceEvents();
  void removalRefreshesOnce();
  void windowMessages();
  void closeAppOrder_data();
  void closeAppOrder();
  void screenshots_data();
  void screenshots();
  void updateHandOff_data();
  void updateHandOff();

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
  std::unique_ptr<VersionResultSink> versionSink_;
};

void TestMainWindow::initTestCase() {
  versionSink_ = std::make_unique<VersionResultSink>();
  // The look of the program: its fonts and style sheet.
  uilook::InstallFontFallbacks();
  qApp->setFont(uilook::ApplicationFont());
  qApp->setStyleSheet(uilook::ApplicationStyleSheet());
  QVERIFY(suitefolder::Install(SHELL_FIXTURES "/driverCfg.xml"));
  // The shipped version file, so that the bottom bar shows a version.
  QFile::remove(AppDir() + "/config/version.ini");
  QVERIFY(QFile::copy(VELMORA_SOURCE_DIR "/package/config/version.ini",
                      AppDir() + "/config/version.ini"));
}

void TestMainWindow::cleanupTestCase() { suitefolder::Remove(); }

void TestMainWindow::turnPage_data() {
  QTest::addColumn<bool>("checked");
  QTest::addColumn<bool>("certs");
  QTest::addColumn<int>("before");
  QTest::addColumn<int>("index");
  QTest::addColumn<int>("stackIndex");
  QTest::newRow("check tab before a check") << false << false << 3 << 0 << 0;
  QTest::newRow("check tab after a check") << true << false << 3 << 0 << 4;
  QTest::newRow("certificate tab, none known") << false << false << 0 << 1 << 1;
  QTest::newRow("certificate tab, some known") << false << true << 0 << 1 << 7;
  QTest::newRow("notices") << false << false << 0 << 2 << 2;
  QTest::newRow("service") << false << false << 0 << 3 << 3;
  QTest::newRow("other index keeps the page") << false << false << 3 << 5 << 3;
}

void TestMainWindow::turnPage() {
  QFETCH(bool, checked);
  QFETCH(bool, certs);
  QFETCH(int, before);
  QFETCH(int, index);
  QFETCH(int, stackIndex);
  MainWindowTwo w(false);
  if (checked) w.StartSysCheck();
  if (certs) {
    QMutexLocker lock(&g_certInfoListMutex);
    g_certInfoList = {Cert("CSP A", "alice")};
  }
  if (certs) w.ReciveList();
  w.turnPage(before);
  w.turnPage(index);
  QCOMPARE(w.PageStack()->currentIndex(), stackIndex);
  QCOMPARE(w.CurrentPage(), index);
  // The certificate tab asks the certificate thread for a fresh list.
  if (index == 1) {
    WaitForCertThread(w);
    QCOMPARE(w.HasCert(), false);  // the test's machine has no token
  }
}

void TestMainWindow::receivedListNamesAndPage() {
  MainWindowTwo w(false);
  QCOMPARE(w.DriverList().size(), 3);
  w.turnPage(1);
  WaitForCertThread(w);
  {
    QMutexLocker lock(&g_certInfoListMutex);
    g_certInfoList = {Cert("CSP A", "a"), Cert("CSP B", "b"), Cert("csp a", "c"),
                      Cert("CSP C", "d")};
  }
  w.ReciveList();
  QVERIFY(w.HasCert());
  QCOMPARE(w.PageStack()->currentWidget(), static_cast<QWidget*>(w.CertPage()));
  const QVector<t_cert_info>& handed = w.CertPage()->CertInfoList();
  QCOMPARE(handed.size(), 4);
  // The later of two drivers of one CSP names it; the CSP is compared exactly.
  QCOMPARE(handed[0].keyName, QString("second A"));
  QCOMPARE(handed[1].keyName, QString("token B"));
  QCOMPARE(handed[2].keyName, QString());
  QCOMPARE(handed[3].keyName, QString());
  QCOMPARE(handed[0].subjectCN, QString("a"));
  // The page groups what it was handed: four providers, four tokens, the last one shown.
  QCOMPARE(w.CertPage()->Tokens().size(), 4);
  QCOMPARE(w.CertPage()->ShownToken(), 3);

  // An empty list on the certificate tab brings the no-token page back, and the page learns it.
  {
    QMutexLocker lock(&g_certInfoListMutex);
    g_certInfoList.clear();
  }
  w.ReciveList();
  QVERIFY(!w.HasCert());
  QVERIFY(w.CertPage()->CertInfoList().isEmpty());
  QVERIFY(w.CertPage()->Tokens().isEmpty());
  QCOMPARE(w.PageStack()->currentWidget(), static_cast<QWidget*>(w.NoTokenPage()));

  // Away from the certificate tab a list changes the flag, not the page.
  w.turnPage(3);
  {
    QMutexLocker lock(&g_certInfoListMutex);
    g_certInfoList = {Cert("CSP B", "b")};
  }
  w.ReciveList();
  QVERIFY(w.HasCert());
  QCOMPARE(w.PageStack()->currentIndex(), 3);
}

void TestMainWindow::missingModule_data() {
  QTest::addColumn<QString>("module");
  QTest::addColumn<QString>("message");
  QTest::newRow("none missing") << QString() << QString();
  QTest::newRow("certificate") << "Calvessa.dll" << QStringLiteral("证书模块加载失败！");
  QTest::newRow("driver") << "Estrovel.dll" << QStringLiteral("驱动模块加载失败！");
  QTest::newRow("system check") << "Dormaine.dll" << QStringLiteral("检测模块加载失败！");
}

void TestMainWindow::missingModule() {
  QFETCH(QString, module);
  QFETCH(QString, message);
  const QString path = AppDir() + "/" + module;
  if (!module.isEmpty()) QVERIFY(QFile::rename(path, path + ".away"));
  std::unique_ptr<MainWindowTwo> w;
  QStringList shown;
  {
    BoxCloser closer;
    w = std::make_unique<MainWindowTwo>(false);
    shown = closer.texts;
  }
  if (!module.isEmpty()) QVERIFY(QFile::rename(path + ".away", path));

  QCOMPARE(shown, message.isEmpty() ? QStringList() : QStringList{message});
  QCOMPARE(w->CertModule() == nullptr, module == "Calvessa.dll");
  QCOMPARE(w->CertPage()->CertModule(), w->CertModule());
  QCOMPARE(w->DriverModule() == nullptr, module == "Estrovel.dll");
  QCOMPARE(w->SysCheckModule() == nullptr, module == "Dormaine.dll");
  // The window goes on: without the driver module no driver is known and its check answers 4.
  QCOMPARE(w->DriverList().isEmpty(), module == "Estrovel.dll");
  if (module == "Estrovel.dll") QCOMPARE(int(w->CheckDriver(t_driver_info())), 4);
  if (module == "Dormaine.dll") QCOMPARE(int(w->CheckIeSetting(nullptr)), 4);
  w->turnPage(2);
  QCOMPARE(w->PageStack()->currentIndex(), 2);
}

void TestMainWindow::deviceEvents_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("before");
  QTest::addColumn<QString>("logged");
  QTest::addColumn<bool>("checked");
  QTest::addColumn<int>("stackIndex");
  const QString cls = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  QTest::newRow("listed token, other case")
      << "\\\\?\\USB#VID_1234&PID_5678#S1#" + cls << 3 << "need Check;" << true << 4;
  QTest::newRow("one of several ids")
      << "\\\\?\\USB#VID_0B0B&PID_0002#S2#" + cls << 2 << "need Check;" << true << 4;
  QTest::newRow("on the certificate tab")
      << "\\\\?\\USB#VID_1234&PID_5678#S1#" + cls << 1 << "need Check;" << true << 1;
  QTest::newRow("unlisted device")
      << "\\\\?\\USB#VID_046D&PID_C077#M1#" + cls << 3 << "not need Check" << false << 3;
  QTest::newRow("longer id is another")
      << "\\\\?\\USB#VID_1234&PID_56789#S1#" + cls << 3 << "not need Check" << false << 3;
  QTest::newRow("path without identity")
      << "\\\\?\\USB-nothing" << 3 << "pidvid is null" << false << 3;
}

void TestMainWindow::deviceEvents() {
  QFETCH(QString, path);
  QFETCH(int, before);
  QFETCH(QString, logged);
  QFETCH(bool, checked);
  QFETCH(int, stackIndex);
  MainWindowTwo w(false);
  w.turnPage(before);
  if (before == 1) WaitForCertThread(w);
  LogCapture log;
  QVERIFY(w.DeviceChange(MainWindowTwo::kDeviceArrival, path));
  QVERIFY(log.Index(logged) >= 0);
  QCOMPARE(log.Count("start InsertKeyCheck"), checked ? 1 : 0);
  QCOMPARE(w.CheckStarted(), checked);
  QCOMPARE(w.PageStack()->currentIndex(), stackIndex);
}

void TestMainWindow::removalRefreshesOnce() {
  MainWindowTwo w(false);
  QSignalSpy refresh(&w, &MainWindowTwo::RefreshCertList);
  const QString cls = "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
  // Two drivers name this token: one refresh.
  QVERIFY(
      w.DeviceChange(MainWindowTwo::kDeviceRemoveComplete, "\\\\?\\USB#vid_1234&pid_5678#S" + cls));
  QCOMPARE(refresh.count(), 1);
  WaitForCertThread(w);
  QVERIFY(
      w.DeviceChange(MainWindowTwo::kDeviceRemoveComplete, "\\\\?\\USB#VID_046D&PID_C077#M" + cls));
  QVERIFY(w.DeviceChange(MainWindowTwo::kDeviceRemoveComplete, "no identity"));
  QCOMPARE(refresh.count(), 1);
  QVERIFY(!w.CheckStarted());
}

void TestMainWindow::windowMessages() {
  MainWindowTwo w(false);
  const std::string title = w.windowTitle().toStdString();
  QCOMPARE(w.windowTitle(), QStringLiteral("证书助手"));
  QVERIFY(platform::winmsg::findWindow(title));
  w.show();
  // A close only hides the window; a second start's signal brings it back.
  QCOMPARE(platform::winmsg::postMessage(title, MainWindowTwo::kWmClose), 0L);
  QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
  QCOMPARE(platform::winmsg::postMessage(title, platform::winmsg::kWmSecondStart), 0L);
  QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 10000);
  // A repair answer from any other program than the repair program is refused.
  LogCapture log;
  QCOMPARE(platform::winmsg::sendCopyData(title, "3_ok", 5000), 0L);
  QVERIFY(log.Index("WM_COPYDATA refused") >= 0);
  QCOMPARE(log.Count("RepairResult"), 0);
}

void TestMainWindow::closeAppOrder_data() {
  QTest::addColumn<bool>("repairRuns");
  QTest::newRow("repair program not running") << false;
  QTest::newRow("repair program running") << true;
}

void TestMainWindow::closeAppOrder() {
  QFETCH(bool, repairRuns);
  QString otherPid;
  // Programs are found by name on the whole machine, as the window's lookup does.
  if (!repairRuns && XCommon::xFindProcess("VelmoraCheck.exe", otherPid))
    QSKIP("a repair program of another test runs on this machine");
  QProcess repair;
  if (repairRuns) {
    // A program by the repair program's name, as the process lookup finds it.
    const QString exe = QString::fromStdString(machine_->scratch()) + "/VelmoraCheck.exe";
    QVERIFY(QFile::copy("/bin/sleep", exe));
    repair.start(exe, {"60"});
    QVERIFY(repair.waitForStarted());
  }
  MainWindowTwo w(false);
  QSignalSpy quit(&w, &MainWindowTwo::QuitApp);
  LogCapture log;
  w.CloseApp();
  w.CloseApp();  // the tray's exit chosen twice
  QCOMPARE(quit.count(), 1);
  QCOMPARE(log.Index("close CheckExe") >= 0, repairRuns);
  QCOMPARE(w.RepairMessageThread()->Command(), repairRuns ? QString("-closeApp") : QString());
  const int start = log.Index("CloaseApp()---------------start");
  const int waits = log.Index("1~");
  const int waited = log.Index("m_tdGetCert->wait() over");
  const int tray = log.Index("delete m_traySytem; over");
  const int modules = log.Index("delete m_loadClass;; over");
  const int last = log.Index("$$$$$$$$$$$$$$ MainWnd APP$$$$$$$$$$$");
  QVERIFY(start == 0 && start < waits && waits < waited && waited < tray && tray < modules &&
          modules < last);
  QVERIFY(!log.QuitFlagAt(start));
  QVERIFY(log.QuitFlagAt(waits));
  QVERIFY(g_qQuitApp);
  QCOMPARE(w.Tray(), static_cast<TraySystem*>(nullptr));
  QVERIFY(!w.CertModule() && !w.DriverModule() && !w.SysCheckModule());
  QVERIFY(!w.CertThread()->isRunning());
  if (repairRuns) {
    repair.kill();
    repair.waitForFinished();
  }
}

void TestMainWindow::screenshots_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QString>("suffix");
  QTest::newRow("ratio 1") << QSize(1920, 1080) << QString();
  QTest::newRow("big mode") << QSize(3840, 2160) << QString("-big");
}

// The window on each of its shell pages, and with the tray menu open over it, as files under
// build/screenshots/ to look at; each shows the whole window with its page area on the band.
void TestMainWindow::screenshots() {
  QFETCH(QSize, screen);
  QFETCH(QString, suffix);
  uitest::ScreenScope scope(screen);
  MainWindowTwo scaled(false);
  // The start's version result comes first: its box would close the menu drawn below.
  QSignalSpy versionResult(&scaled, &MainWindowTwo::Sig_CheckVersionResult);
  QTRY_VERIFY_WITH_TIMEOUT(versionResult.count() == 1 && !QApplication::activeModalWidget(), 10000);
  scaled.show();
  QVERIFY(QTest::qWaitForWindowExposed(&scaled));
  const QSize size(AdjustSize::AdjustWidth(850), AdjustSize::AdjustHeight(600));
  QCOMPARE(scaled.size(), size);
  struct Shot {
    const char* name;
    std::function<void()> open;
    int stackIndex;
  };
  const Shot shots[] = {
      {"notices", [&] { scaled.turnPage(2); }, 2},
      {"settings", [&] { scaled.ShowSettingDlg(); }, 5},
      {"service", [&] { scaled.turnPage(3); }, 3},
      {"about", [&] { scaled.ShowAboutDlg(); }, 6},
  };
  QImage last;
  for (const Shot& shot : shots) {
    shot.open();
    QCOMPARE(scaled.PageStack()->currentIndex(), shot.stackIndex);
    last = uitest::Grab(&scaled);
    QCOMPARE(last.size(), size);
    QVERIFY(
        last.save(uitest::ScreenshotPath(QString("mainwindow-%1%2.png").arg(shot.name, suffix))));
    // The page area lies whole inside the window, above the bottom bar.
    const QRect stack(scaled.PageStack()->mapTo(&scaled, QPoint(0, 0)), scaled.PageStack()->size());
    QVERIFY(scaled.rect().contains(stack));
  }
  // The tray menu drawn where it opens over the window's middle.
  QMenu* menu = scaled.Tray()->Menu();
  const QPoint at(size.width() / 2, size.height() / 2);
  menu->popup(scaled.mapToGlobal(at));
  QVERIFY(QTest::qWaitForWindowExposed(menu));
  const QImage menuImage = uitest::Grab(menu);
  QCOMPARE(menuImage.width(), AdjustSize::AdjustWidth(120));
  QImage composed = last.convertToFormat(QImage::Format_ARGB32);
  {
    QPainter painter(&composed);
    painter.drawImage(at, menuImage);
  }
  QVERIFY(composed.save(uitest::ScreenshotPath(QString("mainwindow-tray-menu%1.png").arg(suffix))));
  QCOMPARE(menu->actions().size(), 2);
  menu->hide();
}

void TestMainWindow::updateHandOff_data() {
  QTest::addColumn<bool>("now");
  QTest::addColumn<bool>("updaterThere");
  QTest::addColumn<QStringList>("boxes");
  QTest::addColumn<bool>("quits");
  QTest::newRow("later") << false << true << QStringList() << false;
  QTest::newRow("now, updater missing")
      << true << false
      << QStringList{QStringLiteral("打开升级程序失败！请到官网手动下载最新版本程序！")} << false;
  QTest::newRow("now, updater there") << true << true << QStringList() << true;
}

// The answer of an update prompt: later only logs; now starts the updater and quits, or says the
// updater cannot be started and stays.
void TestMainWindow::updateHandOff() {
  QFETCH(bool, now);
  QFETCH(bool, updaterThere);
  QFETCH(QStringList, boxes);
  QFETCH(bool, quits);
  const QString updater = AppDir() + "/VelmoraUpdate.exe";
  QFile::remove(updater);
  QFile::remove(updater + "-starts.txt");
  if (updaterThere) {
    // A program that ends at once stands in for the updater.
    QVERIFY(QFile::copy("/bin/true", updater));
  }
  MainWindowTwo w(false);
  QSignalSpy quit(&w, &MainWindowTwo::QuitApp);
  BoxCloser closer;
  w.StartDoOpreateUpdate(now);
  QCOMPARE(closer.texts, boxes);
  QCOMPARE(quit.count(), quits ? 1 : 0);
  QCOMPARE(g_qQuitApp.load(), quits);
  QFile::remove(updater);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
