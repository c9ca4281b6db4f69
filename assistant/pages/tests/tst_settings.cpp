// The settings page: the start switches show and store what the token watcher reads, the switch
// itself, and the version results that the main window relays.
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "assistant/main_window_services.h"
#include "pages/settingtopdlg.h"
#include "pages/switchcontrol.h"
#include "pages_test_support.h"
#include "platform/paths.h"
#include "platform/testing/temp_machine.h"
#include "ui_test_support.h"

// The part of the main window that the page sees.
class FakeWindow : public QWidget, public IMainWindowServices {
  Q_OBJECT
 public:
  // Counts the calls of StartVersionCheck, so that a test can tell one check per click from none
  // or several.
  int versionChecks = 0;
  QWidget* MainWidget() override { return this; }
  void StartVersionCheck() override { ++versionChecks; }
  // The module answers are fixed values that no test here looks at; they only let the class be
  // built.
  CHECK_RESULT CheckDriver(t_driver_info) override { return CHECK_NEED_REPAIR; }
  CHECK_RESULT CheckIeSetting(t_ie_settings*) override { return CHECK_NEED_REPAIR; }
  bool GetUsbPidVidList(QStringList&) override { return false; }
  bool StartRepairCheckInfo(QString) override { return false; }
  void DoRefreshCertList() override {}
  QVector<t_driver_info> DriverList() const override { return {}; }
  Calvessa* CertModule() override { return nullptr; }
  Estrovel* DriverModule() override { return nullptr; }
  Dormaine* SysCheckModule() override { return nullptr; }

 signals:
  // Invoked by name in theVersionResults, so the parameter types must stay QString and bool to
  // match the Q_ARG values there.
  void Sig_CheckVersionResult(QString msg, bool result);
};

namespace {

// Stands for a key that is not there, which the tests keep apart from a key with an empty value.
const char kMissing[] = "<missing>";

// Builds the text of a shipped config and leaves out a key given as kMissing. ClientCfg("1",
// kMissing) gives LOG_LEVEL=0, AUTOSTART=1 and HOMEURL, with no UKEYSTART line. HOMEURL is in
// every file built here, because one test looks for it in the user's copy and another expects the
// browser to open it.
QByteArray ClientCfg(const QString& autoStart, const QString& ukeyStart) {
  QByteArray text = "[CLIENT_SECTION]\nLOG_LEVEL=0\n";
  if (autoStart != kMissing) text += "AUTOSTART=" + autoStart.toLatin1() + "\n";
  if (ukeyStart != kMissing) text += "UKEYSTART=" + ukeyStart.toLatin1() + "\n";
  return text + "HOMEURL=http://www.velmora.cn\n";
}

// The per-user copy, named as the suite's programs name it.
QString UserCfg() {
  // The last part of the app data path is replaced: "/a/b" becomes
  // "/a/Velmoraconfig\clientCfg.ini". The backslash stays in the name handed to XCommon.
  const QString appData = XCommon::GetAppDataPath();
  return appData.left(appData.lastIndexOf('/')) + "/Velmoraconfig\\clientCfg.ini";
}

// QFile gets the path only after toNative, since the name from UserCfg holds a backslash; XCommon
// takes the same name unconverted.
bool UserCopyExists() {
  return QFile::exists(QString::fromStdString(platform::paths::toNative(UserCfg().toStdString())));
}

// The value starts as kMissing, so a read that leaves it untouched does not look like an empty
// value.
QString Stored(const QString& file, const char* key) {
  QString value = kMissing;
  XCommon::ReadIniValue(file, "CLIENT_SECTION", key, value);
  return value;
}

// The knob's end positions at the page's width of 40.
constexpr double kOn = 24;
// Both ends hold only at a width of 40, which is why the tests that build a bare SwitchControl fix
// its width first.
constexpr double kOff = 8;

// Sends a whole click, press and then release, at the middle of a 40 wide switch. The tests expect
// one toggle for the pair, not one for each event.
void Release(SwitchControl* s, Qt::MouseButton button) {
  uitest::SendMouse(s, QEvent::MouseButtonPress, button, QPoint(20, 10));
  uitest::SendMouse(s, QEvent::MouseButtonRelease, button, QPoint(20, 10));
}

}  // namespace

// QtTest runs init and cleanup around each test function and around each row of its data, so every
// row starts with a new TempMachine and without a shipped config. A test that needs the config
// writes it itself before it builds the page.
class TestSettings : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { pagestest::UseProgramLook(); }
  void init() { machine_ = std::make_unique<platform::testing::TempMachine>(); }
  // The shipped config lies under the test program's own directory, so it is removed by hand;
  // otherwise the values of one row would reach the next.
  void cleanup() {
    machine_.reset();
    QFile::remove(pagestest::AppDir() + "/config/clientCfg.ini");
  }

  void theSwitchesShowWhatIsStored_data();
  void theSwitchesShowWhatIsStored();
  void aToggleStoresItsSwitchInTheUsersCopy();
  void theSwitchTakesOnlyTheLeftButtonWhileEnabled();
  void theKnobStopsAtItsEnds();
  void theVersionResults_data();
  void theVersionResults();
  void theCheckButtonWaitsForTheResult();
  void theScrollAreaRulesAreAllTaken();

 private:
  // Held by pointer because the test object lives for the whole run, while the machine has to be
  // built anew for each row.
  std::unique_ptr<platform::testing::TempMachine> machine_;
};

// Each row gives the shipped values, the user's values and the two states the page must show. Only
// the value "1" means on. A user's copy wins over the shipped file in both directions.
void TestSettings::theSwitchesShowWhatIsStored_data() {
  QTest::addColumn<QString>("shippedAuto");
  QTest::addColumn<QString>("shippedUkey");
  QTest::addColumn<QString>("userAuto");  // kMissing with both: no per-user copy
  QTest::addColumn<QString>("userUkey");
  QTest::addColumn<bool>("autoOn");
  QTest::addColumn<bool>("ukeyOn");
  const QString m = kMissing;
  QTest::newRow("shipped 1, no key") << "1" << m << m << m << true << false;
  QTest::newRow("shipped 0 and 1") << "0"
                                   << "1" << m << m << false << true;
  // Neither another word nor an empty value counts as on, so a check for "not 0" or "key present"
  // would fail this row.
  QTest::newRow("values other than 1") << "yes"
                                       << "" << m << m << false << false;
  // Shipped 1 and 1 against the user's 0 and 0 must show off and off; a page that read only the
  // shipped file would show both on.
  QTest::newRow("the user's copy holds") << "1"
                                         << "1"
                                         << "0"
                                         << "0" << false << false;
  QTest::newRow("the user's copy turns on") << "0"
                                            << "0"
                                            << "1"
                                            << "1" << true << true;
}

// Writes the files of the row, shows the page and compares three things: the switch states, the
// resting places of the knobs, and that neither file was created or changed by showing them.
void TestSettings::theSwitchesShowWhatIsStored() {
  QFETCH(QString, shippedAuto);
  QFETCH(QString, shippedUkey);
  QFETCH(QString, userAuto);
  QFETCH(QString, userUkey);
  QFETCH(bool, autoOn);
  QFETCH(bool, ukeyOn);
  QVERIFY(pagestest::WriteAppFile("config/clientCfg.ini", ClientCfg(shippedAuto, shippedUkey)));
  // One given value is enough to ask for a user's copy; with both missing the file must not exist,
  // neither before nor after the page is shown.
  const bool userCopy = userAuto != kMissing || userUkey != kMissing;
  if (userCopy) {
    // Writing LOG_LEVEL first gives the copy its section, so that it exists even for a row that
    // sets just one of the two switches.
    QVERIFY(XCommon::WriteIniValue(UserCfg(), "CLIENT_SECTION", "LOG_LEVEL", "0"));
    if (userAuto != kMissing)
      QVERIFY(XCommon::WriteIniValue(UserCfg(), "CLIENT_SECTION", "AUTOSTART", userAuto));
    if (userUkey != kMissing)
      QVERIFY(XCommon::WriteIniValue(UserCfg(), "CLIENT_SECTION", "UKEYSTART", userUkey));
  }
  // Kept to compare byte for byte at the end, so that any rewrite of the shipped file shows.
  const QByteArray shippedBefore =
      pagestest::ReadFile(pagestest::AppDir() + "/config/clientCfg.ini");

  SettingTopDlg page;
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  // Off until the page is shown by the window.
  QVERIFY(!page.AutoStartSwitch()->isChecked());
  // The spy is set before the refresh: RefreshSwitchState must move the switch without toggled, as
  // that signal stands for a change by the user.
  QSignalSpy toggles(page.AutoStartSwitch(), &SwitchControl::toggled);
  page.RefreshSwitchState();
  QCOMPARE(page.AutoStartSwitch()->isChecked(), autoOn);
  QCOMPARE(page.UkeyStartSwitch()->isChecked(), ukeyOn);
  // The knob slides to its place, so the position is polled, while isChecked must be right at
  // once.
  QTRY_COMPARE(page.AutoStartSwitch()->KnobX(), autoOn ? kOn : kOff);
  QTRY_COMPARE(page.UkeyStartSwitch()->KnobX(), ukeyOn ? kOn : kOff);
  // Showing writes nothing.
  QCOMPARE(toggles.count(), 0);
  // Compares with userCopy instead of false, since the rows with user values made the file
  // themselves.
  QCOMPARE(UserCopyExists(), userCopy);
  QCOMPARE(pagestest::ReadFile(pagestest::AppDir() + "/config/clientCfg.ini"), shippedBefore);
}

// Starts with AUTOSTART=1 and no UKEYSTART, so the first click turns one switch off and the second
// turns the other on. Both directions of storing are covered, and the key that was not clicked is
// checked after each click.
void TestSettings::aToggleStoresItsSwitchInTheUsersCopy() {
  QVERIFY(pagestest::WriteAppFile("config/clientCfg.ini", ClientCfg("1", kMissing)));
  const QByteArray shippedBefore =
      pagestest::ReadFile(pagestest::AppDir() + "/config/clientCfg.ini");
  // Without this the later reads could find a copy that was already there and not the one made by
  // the toggle.
  QVERIFY(!UserCopyExists());
  {
    SettingTopDlg page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.RefreshSwitchState();
    // Set after the refresh, so that the count holds the click alone.
    QSignalSpy toggles(page.AutoStartSwitch(), &SwitchControl::toggled);
    Release(page.AutoStartSwitch(), Qt::LeftButton);
    QCOMPARE(toggles.count(), 1);
    QCOMPARE(toggles.at(0).at(0).toBool(), false);

    // The user's copy is made from the shipped file and holds the new value beside the others.
    QCOMPARE(Stored(UserCfg(), "AUTOSTART"), QString("0"));
    // QString() equals an empty value but not kMissing, so the read must have replaced the start
    // value of Stored.
    QCOMPARE(Stored(UserCfg(), "UKEYSTART"), QString());
    QCOMPARE(Stored(UserCfg(), "HOMEURL"), QString("http://www.velmora.cn"));
    QCOMPARE(pagestest::ReadFile(pagestest::AppDir() + "/config/clientCfg.ini"), shippedBefore);

    Release(page.UkeyStartSwitch(), Qt::LeftButton);
    QCOMPARE(Stored(UserCfg(), "UKEYSTART"), QString("1"));
    // The second toggle must leave the first one's value alone; a copy made again from the shipped
    // file would bring AUTOSTART back to 1.
    QCOMPARE(Stored(UserCfg(), "AUTOSTART"), QString("0"));

    // Shown again, the page shows the toggled states.
    page.RefreshSwitchState();
    // A refresh that went back to the shipped values would show the opposite here: 1 for AUTOSTART
    // and no key for UKEYSTART.
    QVERIFY(!page.AutoStartSwitch()->isChecked());
    QVERIFY(page.UkeyStartSwitch()->isChecked());
  }
  // What the next start shows is what was stored.
  SettingTopDlg next;
  // This page shares nothing with the first one, which is already destroyed, so its states can
  // come only from what was stored.
  next.RefreshSwitchState();
  QVERIFY(!next.AutoStartSwitch()->isChecked());
  QVERIFY(next.UkeyStartSwitch()->isChecked());
}

// The refused clicks come first and the accepted one last, all on the same switch, so the toggle
// count stays 0 until the final click makes it 1.
void TestSettings::theSwitchTakesOnlyTheLeftButtonWhileEnabled() {
  SwitchControl s;
  s.setFixedWidth(40);
  s.show();
  QVERIFY(QTest::qWaitForWindowExposed(&s));
  // The hints stay 38 by 22 although the width is fixed at 40, so they do not follow the actual
  // size.
  QCOMPARE(s.sizeHint(), QSize(38, 22));
  QCOMPARE(s.minimumSizeHint(), QSize(38, 22));
  QSignalSpy toggles(&s, &SwitchControl::toggled);
  Release(&s, Qt::RightButton);
  Release(&s, Qt::MiddleButton);
  QCOMPARE(toggles.count(), 0);
  QVERIFY(!s.isChecked());
  // The left button is the one that works, so only the disabled state can be what holds this click
  // back.
  s.setEnabled(false);
  Release(&s, Qt::LeftButton);
  QCOMPARE(toggles.count(), 0);
  s.setEnabled(true);
  Release(&s, Qt::LeftButton);
  QCOMPARE(toggles.count(), 1);
  QVERIFY(s.isChecked());
  QTRY_COMPARE(s.KnobX(), kOn);
}

// Sets the same state again, both while the knob is still moving and after it has come to rest.
// Neither may push it past 24 or 8.
void TestSettings::theKnobStopsAtItsEnds() {
  SwitchControl s;
  s.setFixedWidth(40);
  s.show();
  QVERIFY(QTest::qWaitForWindowExposed(&s));
  // Five calls with no event loop between them: if each added its own way to the slide, the knob
  // would end beyond 24.
  for (int i = 0; i < 5; ++i) s.setChecked(true);
  // Waits for the end of the slide and not for the position, because a knob that runs too far
  // could pass through 24 on its way and satisfy a polled compare.
  QTRY_VERIFY(!s.Animating());
  QCOMPARE(s.KnobX(), kOn);
  s.setChecked(true);
  QTRY_VERIFY(!s.Animating());
  QCOMPARE(s.KnobX(), kOn);
  s.setChecked(false);
  QTRY_VERIFY(!s.Animating());
  QCOMPARE(s.KnobX(), kOff);
  s.setChecked(false);
  QTRY_VERIFY(!s.Animating());
  QCOMPARE(s.KnobX(), kOff);
}

// The entries in seen carry a prefix for what the user met, "box:" or "browser:", and their order
// counts. In these rows result is true for the failed check, not for a success.
void TestSettings::theVersionResults_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("result");
  QTest::addColumn<QStringList>("seen");
  const QString failed = QStringLiteral("获取新版本失败，请到官网下载最新版本！");
  const QString current = QStringLiteral("当前已经是最新版本！");
  QTest::newRow("the check failed")
      << failed << true << QStringList{"box:" + failed, "browser:http://www.velmora.cn"};
  QTest::newRow("already current") << current << false << QStringList{"box:" + current};
  // An empty message with false is what MainWindowTwo emits before it shows its own update prompt,
  // so the page must add no box of its own.
  QTest::newRow("a newer version") << "" << false << QStringList{};
}

// Plays one round: the click disables the button, the relayed result enables it again, and the log
// must then hold exactly the entries of the row.
void TestSettings::theVersionResults() {
  QFETCH(QString, message);
  QFETCH(bool, result);
  QFETCH(QStringList, seen);
  // The browser address expected in the failed row is the HOMEURL of this file.
  QVERIFY(pagestest::WriteAppFile("config/clientCfg.ini", ClientCfg("0", "0")));
  pagestest::UserLog log;
  FakeWindow window;
  SettingTopDlg page;
  page.SetMainWnd(&window);
  // The fake window only counts the request, so the button stays disabled until the result is sent
  // below.
  page.CheckVersionButton()->click();
  QVERIFY(!page.CheckVersionButton()->isEnabled());
  // Relayed as the version thread's result reaches the window: queued.
  QMetaObject::invokeMethod(&window, "Sig_CheckVersionResult", Qt::QueuedConnection,
                            Q_ARG(QString, message), Q_ARG(bool, result));
  // The polling runs the event loop, without which the queued call would not be delivered.
  QTRY_VERIFY(page.CheckVersionButton()->isEnabled());
  // The browser opens only after the box was closed.
  QCOMPARE(log.entries, seen);
}

// The first page has a window and keeps its button disabled, as no result is ever sent. The second
// has none, so no result could come to enable it again.
void TestSettings::theCheckButtonWaitsForTheResult() {
  FakeWindow window;
  SettingTopDlg page;
  page.SetMainWnd(&window);
  QTest::mouseClick(page.CheckVersionButton(), Qt::LeftButton);
  QCOMPARE(window.versionChecks, 1);
  QVERIFY(!page.CheckVersionButton()->isEnabled());
  // Without a window to run the check the button does not stay dead.
  SettingTopDlg alone;
  alone.CheckVersionButton()->click();
  QVERIFY(alone.CheckVersionButton()->isEnabled());
}

void TestSettings::theScrollAreaRulesAreAllTaken() {
  // Qt drops a rule whose declarations it cannot read and says so; none may be dropped.
  bool complained = false;
  // A message handler is a plain function pointer, so the lambda cannot capture; it reaches the
  // local flag through this static pointer.
  static bool* sink = nullptr;
  sink = &complained;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        // Only texts with "parse" in them count. Other messages are not passed on while this
        // handler is installed.
        if (text.contains("parse", Qt::CaseInsensitive)) *sink = true;
      });
  SettingTopDlg page;
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QScrollBar* bar = page.ScrollArea()->verticalScrollBar();
  // The width and the picture below mean something only for a bar that is shown, so the page's
  // content must be taller than its area.
  QVERIFY(bar->isVisible());
  qInstallMessageHandler(previous);
  QVERIFY(!complained);
  // The bar takes the rule's width, and its handle the rule's colour.
  QCOMPARE(bar->width(), 8);
  // Looks down the column x = 4, the middle of the 8 pixel wide bar, and stops at the first pixel
  // of exactly the handle's colour. Where the handle stands does not matter.
  const QImage img = uitest::Grab(bar);
  bool handleBlue = false;
  for (int y = 0; y < img.height() && !handleBlue; ++y)
    handleBlue = QColor(img.pixel(4, y)) == QColor("#274abe");
  QVERIFY(handleBlue);
}

// Makes the QApplication that the widgets need. The moc file is included below because the
// Q_OBJECT classes are declared in this source file.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
