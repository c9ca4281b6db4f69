// The check pages on the offscreen platform, with a main window of the test's own: the items of a
// run and their order, the progress and score arithmetic, the break race, the repair answers of a
// run, the hand-over thread, the views' states and texts, the page and the start-up token check.
#include <poll.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "adjustsize.h"
#include "assistant/main_window_services.h"
#include "maintenance/repair_protocol.h"
#include "platform/testing/temp_machine.h"
#include "platform/usb.h"
#include "platform/winmsg.h"
#include "syscheck/achecing.h"
#include "syscheck/acheckinglistdlg.h"
#include "syscheck/acheckingprogress.h"
#include "syscheck/acheckingresult.h"
#include "syscheck/asyscheckdlg.h"
#include "syscheck/check_arithmetic.h"
#include "syscheck/checkresulttitle.h"
#include "syscheck/quit_flag.h"
#include "syscheck/threadcheck.h"
#include "syscheck/threaddrivercheck.h"
#include "syscheck/threadsendrepairmsg.h"
#include "ui_test_support.h"
#include "uilook.h"
#include "xcommon.h"

std::atomic<bool> g_qQuitApp{false};

namespace {

namespace protocol = maintenance::protocol;

QString ConfigDir() { return QCoreApplication::applicationDirPath() + "/config"; }

void WriteConfig(const QString& name, const QString& text) {
  QDir().mkpath(ConfigDir());
  QFile file(ConfigDir() + "/" + name);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.toUtf8());
}

QString DriverXml(const QString& desc, const QString& vidpid) {
  return "<driver><item name=\"desc\" value=\"" + desc + "\"/><item name=\"vidpid\" value=\"" +
         vidpid + "\"/><item name=\"cspName\" value=\"" + desc + " CSP\"/></driver>";
}

// Two vendors' tokens, and a third driver whose id contains the first one's.
void WriteLists() {
  WriteConfig(
      "driverCfg.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><drivers>" +
          DriverXml("Alpha RSA", "vid_1111@pid_0001") + DriverXml("Beta SM2", "vid_2222@pid_0002") +
          DriverXml("Alpha RSA plus", "vid_1111@pid_0001;vid_1111@pid_0009") + "</drivers>");
  WriteConfig(
      "iesettings.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><iesettings>"
      "<option><item name=\"id\" value=\"1\"/><item name=\"desc\" value=\"控件A\"/></option>"
      "<option><item name=\"id\" value=\"2\"/><item name=\"desc\" value=\"控件B\"/></option>"
      "</iesettings>");
  WriteConfig("trustsites.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><trustsites>"
              "<site><item name=\"id\" value=\"7\"/><item name=\"desc\" value=\"站点\"/></site>"
              "</trustsites>");
}

// The main window as the pages see it: devices, module answers and the hand-over are the test's.
class FakeWindow : public IMainWindowServices {
 public:
  QWidget* MainWidget() override { return nullptr; }
  void StartVersionCheck() override {}
  CHECK_RESULT CheckDriver(t_driver_info driver) override {
    return driverResult.count(driver.vidpid) ? driverResult[driver.vidpid] : CHECK_NORMAL;
  }
  CHECK_RESULT CheckIeSetting(t_ie_settings* setting) override {
    return ieResult.count(setting->id) ? ieResult[setting->id] : CHECK_NORMAL;
  }
  bool GetUsbPidVidList(QStringList& list) override {
    list.append(devices);
    return true;
  }
  bool StartRepairCheckInfo(QString command) override {
    commands.append(command);
    return handOverWorks;
  }
  void DoRefreshCertList() override {}
  QVector<t_driver_info> DriverList() const override { return {}; }
  Calvessa* CertModule() override { return nullptr; }
  Estrovel* DriverModule() override { return nullptr; }
  Dormaine* SysCheckModule() override { return nullptr; }

  QStringList devices;
  std::map<QString, CHECK_RESULT> driverResult;
  std::map<QString, CHECK_RESULT> ieResult;
  QStringList commands;
  bool handOverWorks = true;
};

// The check list with the checks of the fixed items answered by the test, and an item that can
// be held inside its check until the test lets it go.
class TestList : public ACheckingListDlg {
 public:
  TestList() { SetItemPauses(0, 0); }
  ~TestList() override { StopCheckThread(); }

  std::map<int, int> typeResult;  // by item type; 0 when not named
  int holdAt = -1;                // the type whose check waits for `release`
  QSemaphore entered, release;

 protected:
  int RunCheck(const CheckTreeItemInfo& item) override {
    if (item.nItemType == holdAt) {
      entered.release();
      release.acquire();
    }
    if (item.nItemType <= 2) return ACheckingListDlg::RunCheck(item);
    return typeResult.count(item.nItemType) ? typeResult[item.nItemType] : CHECK_NORMAL;
  }
};

QStringList Descriptions(const QList<CheckTreeItemInfo*>& items) {
  QStringList out;
  for (const CheckTreeItemInfo* item : items) out << item->strDesc;
  return out;
}

// The group headings of the tree, top to bottom.
QStringList Headings(QTreeWidget* tree) {
  QStringList out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    auto* title = qobject_cast<CheckResultTitle*>(tree->itemWidget(tree->topLevelItem(i), 0));
    out << (title ? title->Label()->text() : tree->topLevelItem(i)->text(0));
  }
  return out;
}

// Runs the check phase to its end: the result, or the hand-over to the repair program.
bool RunToEnd(TestList& list, QSignalSpy& score, FakeWindow& wnd) {
  const int scores = score.count();
  const int commands = wnd.commands.size();
  list.OnStartCheck();
  return QTest::qWaitFor(
      [&] {
        return list.m_checkState == 2 && (score.count() > scores || wnd.commands.size() > commands);
      },
      20000);
}

QString Answer(unsigned long run, int position, const char* word) {
  return QString::fromStdString(protocol::runIndex(run, position)) + "_" + word;
}

QString Over(unsigned long run) { return Answer(run, 0, "").replace(".0_", ".over_") + "ok"; }

}  // namespace

class TestSysCheckPages : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { WriteLists(); }
  void init() {
    machine_ = std::make_unique<platform::testing::TempMachine>();
    g_qQuitApp = false;
  }
  void cleanup() { machine_.reset(); }

  void progressAndScore_data();
  void progressAndScore();
  void itemListOfTwoVendors();
  void groupsAndScore_data();
  void groupsAndScore();
  void progressValuesOfARun();
  void breakRace_data();
  void breakRace();
  void quitStopsTheRun();
  void repairAnswers_data();
  void repairAnswers();
  void repairHandOverFails_data();
  void repairHandOverFails();
  void sendThreadQueuesAndFails();
  void resultGroupTitles_data();
  void resultGroupTitles();
  void progressViewStates();
  void progressFrames();
  void resultView_data();
  void resultView();
  void checkPage();
  void startPage_data();
  void startPage();
  void driverCheckAtStart_data();
  void driverCheckAtStart();
  void screenshots_data();
  void screenshots();

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
};

void TestSysCheckPages::progressAndScore_data() {
  QTest::addColumn<bool>("score");
  QTest::addColumn<int>("n");
  QTest::addColumn<int>("total");
  QTest::addColumn<int>("expected");
  const int ten[] = {10, 20, 30, 40, 50, 60, 69, 80, 89, 100};
  for (int i = 0; i < 10; ++i)
    QTest::addRow("progress %d of 10", i + 1) << false << i + 1 << 10 << ten[i];
  const int seven[] = {14, 28, 42, 57, 71, 85, 100};
  for (int i = 0; i < 7; ++i)
    QTest::addRow("progress %d of 7", i + 1) << false << i + 1 << 7 << seven[i];
  QTest::newRow("first repair of 3") << false << 1 << 3 << 33;
  QTest::newRow("first repair of 4") << false << 1 << 4 << 25;
  QTest::newRow("nothing to count") << false << 0 << 0 << 0;
  QTest::newRow("score 7 of 10") << true << 7 << 10 << 70;
  QTest::newRow("score 53 of 100") << true << 53 << 100 << 52;
  QTest::newRow("score all") << true << 18 << 18 << 100;
  QTest::newRow("score none") << true << 0 << 5 << 0;
}

void TestSysCheckPages::progressAndScore() {
  QFETCH(bool, score);
  QFETCH(int, n);
  QFETCH(int, total);
  QFETCH(int, expected);
  QCOMPARE(score ? syscheck::CheckScore(n, total) : syscheck::ProgressPercent(n, total), expected);
}

// Two tokens of two vendors and a device of nobody's: the driver found last runs first, the fixed
// items follow in their order, then the settings and the sites. A token once checked stays; a
// driver whose ids contain an added one adds no item.
void TestSysCheckPages::itemListOfTwoVendors() {
  FakeWindow wnd;
  wnd.devices = QStringList{"VID_1111&PID_0001", "VID_9999&PID_0009", "VID_2222&PID_0002"};
  TestList list;
  list.SetMainWnd(&wnd);
  QSignalSpy score(&list, &ACheckingListDlg::ResultScore);
  QVERIFY(RunToEnd(list, score, wnd));
  const QStringList expected = {"Beta SM2驱动",
                                "Alpha RSA驱动",
                                "Quenlida证书控件",
                                "NetoneX证书控件",
                                "本地证书签名服务",
                                "SSL根证书",
                                "火狐浏览器",
                                "控件A",
                                "控件B",
                                "信任站点 站点"};
  QCOMPARE(Descriptions(list.AllItems()), expected);
  QList<int> types, optional;
  for (const CheckTreeItemInfo* item : list.AllItems()) {
    types << item->nItemType;
    optional << item->nOptional;
  }
  QCOMPARE(types, (QList<int>{0, 0, 4, 3, 5, 7, 6, 1, 1, 2}));
  QCOMPARE(optional, (QList<int>{0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
  QCOMPARE(list.AllItems()[0]->driver->vidpid, QString("vid_2222&pid_0002"));

  // The tokens go, and a token of the third driver comes: its ids contain an added one.
  wnd.devices = QStringList{"VID_1111&PID_0009"};
  QVERIFY(RunToEnd(list, score, wnd));
  QCOMPARE(Descriptions(list.AllItems()), expected);
}

void TestSysCheckPages::groupsAndScore_data() {
  QTest::addColumn<QString>("ie2");
  QTest::addColumn<QList<int>>("fixed");  // Quenlida, NetONEX, agent, root, Firefox
  QTest::addColumn<QStringList>("headings");
  QTest::addColumn<int>("score");
  QTest::addColumn<int>("failed");
  // Eight items: the five fixed ones, two settings and a site (no check module: it waits for its
  // repair).
  QTest::newRow("three failed, one waiting")
      << "2" << QList<int>{2, 2, 0, 0, 2} << QStringList{"待修复项 (1)", "异常项 (4)", "正常项 (3)"}
      << 37 << 4;
  QTest::newRow("repaired count as good")
      << "1" << QList<int>{1, 2, 0, 0, 0}
      << QStringList{"待修复项 (1)", "异常项 (1)", "修复成功 (1)", "正常项 (5)"} << 75 << 1;
}

// With nothing handed over (no break, the repair program does not answer) the groups show in
// their order; failed, waiting and not examined items count against the score.
void TestSysCheckPages::groupsAndScore() {
  QFETCH(QString, ie2);
  QFETCH(QList<int>, fixed);
  QFETCH(QStringList, headings);
  QFETCH(int, score);
  QFETCH(int, failed);
  FakeWindow wnd;
  wnd.ieResult["2"] = CHECK_FAILED;
  if (ie2 == "1") wnd.ieResult["2"] = CHECK_NORMAL;
  TestList list;
  for (int i = 0; i < 5; ++i) list.typeResult[QList<int>{4, 3, 5, 7, 6}[i]] = fixed[i];
  list.SetMainWnd(&wnd);
  QSignalSpy scores(&list, &ACheckingListDlg::ResultScore);
  QVERIFY(RunToEnd(list, scores, wnd));
  // The site waits for its repair: the hand-over went out, and the repair program never answers.
  QCOMPARE(wnd.commands.size(), 1);
  QCOMPARE(wnd.commands[0].toStdString(),
           protocol::commandText(list.RepairRun(), {{protocol::kTrustedSite, true, "7"}}));
  QVERIFY(scores.isEmpty());
  list.BreakCheck();  // the user gives up waiting
  QCOMPARE(scores.count(), 1);
  QCOMPARE(Headings(list.Tree()), headings);
  QCOMPARE(scores[0][0].toInt(), score);
  QCOMPARE(scores[0][1].toInt(), failed);
  // A failed optional item stands in the failed group with the abnormal picture.
  QVERIFY(Descriptions(list.FailedItems()).contains("控件B") == (ie2 == "2"));
}

void TestSysCheckPages::progressValuesOfARun() {
  FakeWindow wnd;
  TestList list;
  list.SetMainWnd(&wnd);
  QSignalSpy progress(&list, &ACheckingListDlg::CurrentCheckValue);
  QSignalSpy scores(&list, &ACheckingListDlg::ResultScore);
  // No check module: the site waits for a repair; the rest is in order.
  QVERIFY(RunToEnd(list, scores, wnd));
  QList<int> values;
  QStringList texts;
  for (const QList<QVariant>& p : progress) values << p[0].toInt(), texts << p[1].toString();
  QCOMPARE(values, (QList<int>{12, 25, 37, 50, 62, 75, 87, 100}));
  QCOMPARE(texts, Descriptions(list.AllItems()));
}

void TestSysCheckPages::breakRace_data() {
  QTest::addColumn<int>("holdType");
  QTest::addColumn<int>("notExamined");
  QTest::addColumn<int>("score");
  // The site is the last item; the NetONEX control is the second.
  QTest::newRow("cancel during the last item") << 2 << 0 << 87;
  QTest::newRow("cancel during the second item") << 3 << 6 << 25;
}

// A cancel while an item is being checked: the run stops before the next item, the remaining
// ones are not examined and count as not good, and exactly one result is shown, also when the
// cancel comes during the last item.
void TestSysCheckPages::breakRace() {
  QFETCH(int, holdType);
  QFETCH(int, notExamined);
  QFETCH(int, score);
  FakeWindow wnd;
  TestList list;
  list.holdAt = holdType;
  list.SetMainWnd(&wnd);
  QSignalSpy scores(&list, &ACheckingListDlg::ResultScore);
  list.OnStartCheck();
  QVERIFY(list.entered.tryAcquire(1, 20000));
  QTRY_VERIFY_WITH_TIMEOUT(list.UncheckedItems().size() == notExamined, 20000);
  list.BreakCheck();
  list.release.release();
  QTRY_VERIFY_WITH_TIMEOUT(list.CheckThread()->isFinished() && !scores.isEmpty(), 20000);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  QCOMPARE(scores.count(), 1);
  QVERIFY(wnd.commands.isEmpty());
  QCOMPARE(list.UncheckedItems().size(), notExamined);
  QCOMPARE(scores[0][0].toInt(), score);
  QCOMPARE(list.m_checkState.load(), 2);
}

void TestSysCheckPages::quitStopsTheRun() {
  FakeWindow wnd;
  TestList list;
  list.holdAt = 5;
  list.SetMainWnd(&wnd);
  QSignalSpy scores(&list, &ACheckingListDlg::ResultScore);
  list.OnStartCheck();
  QVERIFY(list.entered.tryAcquire(1, 20000));
  g_qQuitApp = true;
  list.release.release();
  QVERIFY(list.CheckThread()->wait(20000));
  QCoreApplication::processEvents();
  QVERIFY(scores.isEmpty());
  QVERIFY(wnd.commands.isEmpty());
}

void TestSysCheckPages::repairAnswers_data() {
  QTest::addColumn<QStringList>("answers");  // "i:word", "over", "old:i:word", "plain:text"
  QTest::addColumn<QList<int>>("progress");
  QTest::addColumn<QStringList>("texts");
  QTest::addColumn<QStringList>("repaired");
  QTest::addColumn<QStringList>("failed");
  QTest::addColumn<QList<int>>("scores");
  // Waiting: Quenlida, NetONEX, root certificate, Firefox (indexes 0 to 3) of seven items.
  QTest::newRow("answered in turn, then over")
      << QStringList{"0:ok", "1:no", "2:ok", "3:ok", "over"} << QList<int>{25, 50, 75, 100, 100}
      << QStringList{"Quenlida证书控件", "NetoneX证书控件", "SSL根证书", "火狐浏览器", ""}
      << QStringList{"火狐浏览器", "SSL根证书", "Quenlida证书控件"}
      << QStringList{"NetoneX证书控件"} << QList<int>{85, 85};
  QTest::newRow("over while two wait")
      << QStringList{"0:ok", "1:ok", "over"} << QList<int>{25, 50, 75, 100}
      << QStringList{"Quenlida证书控件", "NetoneX证书控件", "SSL根证书", ""}
      << QStringList{"NetoneX证书控件", "Quenlida证书控件"}
      << QStringList{"火狐浏览器", "SSL根证书"} << QList<int>{71};
  QTest::newRow("only exactly ok repairs")
      << QStringList{"3:OK", "over"} << QList<int>{25, 50, 100}
      << QStringList{"Quenlida证书控件", "Quenlida证书控件", ""} << QStringList{}
      << QStringList{"SSL根证书", "NetoneX证书控件", "Quenlida证书控件", "火狐浏览器"}
      << QList<int>{42};
  QTest::newRow("answers of another run or none move nothing")
      << QStringList{"old:0:ok", "plain:0_ok", "plain:over_ok", "plain:_ok", "0:ok"}
      << QList<int>{25, 50} << QStringList{"Quenlida证书控件", "NetoneX证书控件"}
      << QStringList{"Quenlida证书控件"} << QStringList{} << QList<int>{};
}

// The waiting items are handed over at once with the run's indexes; each answer of that run
// moves its item and reports the position now being repaired; the score follows when nothing
// waits any more, and again for each further closing answer.
void TestSysCheckPages::repairAnswers() {
  QFETCH(QStringList, answers);
  QFETCH(QList<int>, progress);
  QFETCH(QStringList, texts);
  QFETCH(QStringList, repaired);
  QFETCH(QStringList, failed);
  QFETCH(QList<int>, scores);
  WriteConfig("trustsites.xml", "<trustsites/>");
  FakeWindow wnd;
  wnd.ieResult = {{"1", CHECK_NORMAL}};
  TestList list;
  WriteLists();
  for (int type : {4, 3, 7, 6}) list.typeResult[type] = CHECK_NEED_REPAIR;
  list.SetMainWnd(&wnd);
  QSignalSpy repairStart(&list, &ACheckingListDlg::Sig_StartRepair);
  QSignalSpy repairValue(&list, &ACheckingListDlg::Sig_CurrentRepairValue);
  QSignalSpy score(&list, &ACheckingListDlg::ResultScore);
  QVERIFY(RunToEnd(list, score, wnd));
  QCOMPARE(repairStart.count(), 1);
  const unsigned long run = list.RepairRun();
  QCOMPARE(wnd.commands.last().toStdString(),
           protocol::commandText(run, {{protocol::kQuenlida, false, ""},
                                       {protocol::kNetonex, false, ""},
                                       {protocol::kRootCert, false, ""},
                                       {protocol::kFirefox, false, ""}}));
  QVERIFY(list.RepairWaiting());
  for (const QString& a : answers) {
    const QStringList parts = a.split(':');
    if (a == "over")
      list.RepairResult(Over(run));
    else if (parts[0] == "old")
      list.RepairResult(Answer(run - 1, parts[1].toInt(), parts[2].toLatin1()));
    else if (parts[0] == "plain")
      list.RepairResult(parts[1]);
    else
      list.RepairResult(Answer(run, parts[0].toInt(), parts[1].toLatin1()));
  }
  QList<int> values;
  QStringList shown;
  for (const QList<QVariant>& v : repairValue) values << v[0].toInt(), shown << v[1].toString();
  QCOMPARE(values, progress);
  QCOMPARE(shown, texts);
  QCOMPARE(Descriptions(list.RepairedItems()), repaired);
  QCOMPARE(Descriptions(list.FailedItems()), failed);
  QList<int> reported;
  for (const QList<QVariant>& s : score) reported << s[0].toInt();
  QCOMPARE(reported, scores);
}

void TestSysCheckPages::repairHandOverFails_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<QStringList>("headings");
  QTest::newRow("repair program missing") << "missing" << QStringList{"待修复项 (1)", "正常项 (7)"};
  QTest::newRow("not delivered") << "undelivered" << QStringList{"异常项 (1)", "正常项 (7)"};
  QTest::newRow("no answer in time") << "silent" << QStringList{"异常项 (1)", "正常项 (7)"};
}

// A hand-over that cannot reach the repair program ends the run with a result: its items count
// as not good, and answers that come late are dropped.
void TestSysCheckPages::repairHandOverFails() {
  QFETCH(QString, how);
  QFETCH(QStringList, headings);
  FakeWindow wnd;
  wnd.handOverWorks = how != "missing";
  TestList list;
  list.SetMainWnd(&wnd);
  list.SetRepairQuietMs(how == "silent" ? 50 : 600000);
  QSignalSpy score(&list, &ACheckingListDlg::ResultScore);
  QVERIFY(RunToEnd(list, score, wnd));
  if (how == "undelivered") {
    list.RepairDeliveryFailed("another command");
    QVERIFY(score.isEmpty());
    list.RepairDeliveryFailed(wnd.commands.last());
  }
  QTRY_COMPARE_WITH_TIMEOUT(score.count(), 1, 20000);
  QCOMPARE(Headings(list.Tree()), headings);
  QCOMPARE(score[0][0].toInt(), 87);
  list.RepairResult(Answer(list.RepairRun(), 0, "ok"));
  QVERIFY(list.RepairedItems().isEmpty());
}

// Commands go to the repair program's window one after the other, a second one given while the
// first is being sent included; without a window the delivery fails within its bound.
void TestSysCheckPages::sendThreadQueuesAndFails() {
  ThreadSendRepairMsg thread;
  QSignalSpy failed(&thread, &ThreadSendRepairMsg::DeliveryFailed);
  thread.SetWindowAppearsMs(100);
  thread.SetCommand(" -netonex_index_r1.0 ");
  thread.start();
  QVERIFY(thread.wait(20000));
  QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
  QCOMPARE(failed[0][0].toString(), QString(" -netonex_index_r1.0 "));

  // The repair program's window on a thread of its own, whose first answer waits for the test.
  QMutex lock;
  QStringList received;
  QSemaphore inFirst, letGo, opened;
  std::atomic<bool> stop{false};
  std::thread repair([&] {
    platform::winmsg::Window window(protocol::kRepairWindowTitle);
    const bool ok = window.open([&](const platform::winmsg::Message& m) {
      int n = 0;
      {
        QMutexLocker hold(&lock);
        received << QString::fromStdString(m.data);
        n = received.size();
      }
      if (n == 1) {
        inFirst.release();
        letGo.acquire();
      }
      return int64_t{1};
    });
    opened.release(ok ? 1 : 2);
    while (ok && !stop) {
      pollfd p{window.fd(), POLLIN, 0};
      if (poll(&p, 1, 50) > 0) window.dispatch();
    }
  });
  // Ends the window's thread on every way out of the test.
  std::shared_ptr<void> join(nullptr, [&](void*) {
    stop = true;
    letGo.release();
    repair.join();
  });
  QVERIFY(opened.tryAcquire(1, 20000));
  QVERIFY(!opened.tryAcquire());  // one release: the window opened
  auto receivedNow = [&] {
    QMutexLocker hold(&lock);
    return received;
  };
  thread.SetCommand("first");
  thread.start();
  QVERIFY(inFirst.tryAcquire(1, 20000));
  thread.SetCommand("second");
  thread.start();
  letGo.release();
  QTRY_COMPARE_WITH_TIMEOUT(receivedNow(), (QStringList{"first", "second"}), 20000);
  QVERIFY(thread.wait(20000));
  QCOMPARE(failed.count(), 1);
  QCOMPARE(thread.Command(), QString("second"));
}

void TestSysCheckPages::resultGroupTitles_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("count");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("style");
  QTest::newRow("normal") << 0 << 5 << "正常项 (5)"
                          << "QLabel{color:#7ac65f;};";
  QTest::newRow("repaired") << 1 << 1 << "修复成功 (1)"
                            << "QLabel{color:#ffcc6a;};";
  QTest::newRow("failed") << 2 << 3 << "异常项 (3)"
                          << "QLabel{color:#ff6a90;};";
  QTest::newRow("not examined") << 3 << 0 << "未检测项 (0)"
                                << "QLabel{color:#ffcc6a;};";
  QTest::newRow("to repair") << 4 << 2 << "待修复项 (2)"
                             << "QLabel{color:#ff6a90;};";
  QTest::newRow("unknown kind") << 5 << 2 << ""
                                << "";
}

void TestSysCheckPages::resultGroupTitles() {
  QFETCH(int, kind);
  QFETCH(int, count);
  QFETCH(QString, text);
  QFETCH(QString, style);
  CheckResultTitle title(count, kind);
  QCOMPARE(title.Label()->text(), text);
  QCOMPARE(title.Label()->styleSheet(), style);
  QCOMPARE(title.height(), AdjustSize::AdjustHeight(45));
  QVERIFY(title.Label()->font().bold());
}

// The band's phases: blue while checking, yellow while repairing; texts with their prefixes; the
// cancel button emits once per click, stops the animation and leaves what it shows.
void TestSysCheckPages::progressViewStates() {
  ACheckingProgress view;
  QSignalSpy breaks(&view, &ACheckingProgress::BreakCheck);
  QCOMPARE(view.Text()->text(), QStringLiteral("正在执行检测，请稍后..."));
  QCOMPARE(view.CancelButton()->text(), QStringLiteral("取消检测"));
  view.CurrentCheckValue(0, QString());
  view.Recheck();
  QCOMPARE(view.Text()->text(), QString());
  view.CurrentCheckValue(0, QString());
  QCOMPARE(view.Text()->text(), QStringLiteral("正在检测 "));
  QCOMPARE(view.Bar()->value(), 0);
  view.CurrentCheckValue(40, "SSL根证书");
  QCOMPARE(view.Text()->text(), QStringLiteral("正在检测 SSL根证书"));
  QVERIFY(view.Bar()->styleSheet().contains("chunk{background-color:#274abe}"));
  QVERIFY(view.Text()->styleSheet().contains("#274abe"));
  view.StartRepair();
  QVERIFY(!view.IsCheck());
  QCOMPARE(view.Bar()->value(), 0);
  QVERIFY(view.Bar()->styleSheet().contains("rgb(243,203,94)"));
  QCOMPARE(view.Text()->text(), QStringLiteral("正在检测 SSL根证书"));
  view.CurrentRepairValue(50, "NetoneX证书控件");
  QCOMPARE(view.Text()->text(), QStringLiteral("正在修复 NetoneX证书控件"));
  QVERIFY(view.Text()->styleSheet().contains("rgb(243,203,94)"));
  QCOMPARE(view.Bar()->value(), 50);
  view.show();
  QVERIFY(view.FrameTimer()->isActive());
  QTest::mouseClick(view.CancelButton(), Qt::LeftButton);
  QCOMPARE(breaks.count(), 1);
  QVERIFY(!view.FrameTimer()->isActive());
  QCOMPARE(view.Bar()->value(), 50);
  QVERIFY(view.CancelButton()->isEnabled());
  QTest::mouseClick(view.CancelButton(), Qt::LeftButton);
  QCOMPARE(breaks.count(), 2);
}

// Frames cycle 1, 2, 3, 4 of the phase; a value of 100 stops the animation on the frame shown,
// and a following repair phase starts again from frame 1 in yellow. The timer runs only while the
// band is shown.
void TestSysCheckPages::progressFrames() {
  ACheckingProgress view;
  QVERIFY(!view.FrameTimer()->isActive());
  view.show();
  QVERIFY(view.FrameTimer()->isActive());
  QStringList shown;
  for (int i = 0; i < 5; ++i) {
    view.ChangeCheckIcon();
    shown << view.ShownPicture();
  }
  QCOMPARE(shown,
           (QStringList{
               ACheckingProgress::FramePicture(true, 1), ACheckingProgress::FramePicture(true, 2),
               ACheckingProgress::FramePicture(true, 3), ACheckingProgress::FramePicture(true, 4),
               ACheckingProgress::FramePicture(true, 1)}));
  QCOMPARE(view.Picture()->size(), QSize(82, 73));
  view.CurrentCheckValue(99, "x");
  view.ChangeCheckIcon();
  QVERIFY(view.FrameTimer()->isActive());
  view.CurrentCheckValue(100, "x");
  view.ChangeCheckIcon();
  QVERIFY(!view.FrameTimer()->isActive());
  QCOMPARE(view.ShownPicture(), ACheckingProgress::FramePicture(true, 3));
  view.StartRepair();
  QVERIFY(view.FrameTimer()->isActive());
  view.ChangeCheckIcon();
  QCOMPARE(view.ShownPicture(), ACheckingProgress::FramePicture(false, 1));
  view.hide();
  QVERIFY(!view.FrameTimer()->isActive());
  view.show();
  QVERIFY(view.FrameTimer()->isActive());
  QVERIFY(!QPixmap(ACheckingProgress::FramePicture(false, 4)).isNull());
}

void TestSysCheckPages::resultView_data() {
  QTest::addColumn<int>("score");
  QTest::addColumn<int>("errors");
  QTest::addColumn<QString>("count");
  QTest::addColumn<QString>("state");
  QTest::addColumn<QString>("picture");
  const QString clear = ":/Check/Resources/skin2/check/test-4.png";
  const QString danger = ":/Check/Resources/skin2/check/danger.png";
  QTest::newRow("all clear") << 100 << 0 << "安全检测发现0个异常"
                             << "正常" << clear;
  QTest::newRow("failed items") << 70 << 3 << "安全检测发现3个异常"
                                << "异常" << danger;
  // Items not examined or still waiting lower the score without failing: never "normal".
  QTest::newRow("below 100 without failures") << 87 << 0 << "安全检测发现0个异常"
                                              << "异常" << danger;
  QTest::newRow("negative count") << 100 << -4 << "安全检测发现0个异常"
                                  << "正常" << clear;
}

void TestSysCheckPages::resultView() {
  QFETCH(int, score);
  QFETCH(int, errors);
  QFETCH(QString, count);
  QFETCH(QString, state);
  QFETCH(QString, picture);
  ACheckingResult view;
  QSignalSpy recheck(&view, &ACheckingResult::Signal_Recheck);
  view.SetCheckResult(score, errors);
  view.SetLastCheckTime("2026-12-17 20:00:01");
  QCOMPARE(view.Count()->text(), count);
  QCOMPARE(view.Score()->text(), QString::number(score));
  QCOMPARE(view.State()->text(), state);
  QCOMPARE(view.ShownPicture(), picture);
  QCOMPARE(view.Picture()->size(), QPixmap(picture).size());
  QCOMPARE(view.Time()->text(), QStringLiteral("上次安全检测时间：2026-12-17 20:00:01"));
  QCOMPARE(view.Score()->objectName(), QString("localScoreLabel"));
  QTest::mouseClick(view.RecheckButton(), Qt::LeftButton);
  QCOMPARE(recheck.count(), 1);
}

// The page: a start shows the progress and stores its time; the result shows the result view
// with that time and asks for the certificates; a token plugged in during a run starts nothing.
void TestSysCheckPages::checkPage() {
  FakeWindow wnd;
  AChecing page;
  page.CheckList()->SetItemPauses(0, 0);
  page.SetMainWnd(&wnd);
  page.show();
  QSignalSpy refresh(&page, &AChecing::RefreshCertDlg);
  QVERIFY(page.Progress()->isVisible() && !page.Result()->isVisible());
  page.StartCheck();
  QVERIFY(!page.CheckTime().isEmpty());
  t_client_cfg cfg;
  XCommon::ReadClientCfg(cfg);
  QCOMPARE(cfg.lastCheckTime, page.CheckTime());
  QCOMPARE(page.CheckList()->m_checkState.load(), 1);
  const QString started = page.CheckTime();
  page.InsertKeyCheck();  // skipped: the check thread runs
  QCOMPARE(page.CheckTime(), started);
  // The repair program never answers here; the user cancels.
  QTRY_VERIFY_WITH_TIMEOUT(page.CheckList()->RepairWaiting() || refresh.count() > 0, 30000);
  QVERIFY(page.Progress()->isVisible());
  page.Progress()->OnBreakCheck();
  QTRY_COMPARE_WITH_TIMEOUT(refresh.count(), 1, 30000);
  QVERIFY(!page.Progress()->isVisible() && page.Result()->isVisible());
  QCOMPARE(page.Result()->Time()->text(), QStringLiteral("上次安全检测时间：") + started);
  QCOMPARE(page.Result()->State()->text(), QStringLiteral("异常"));
  // "重新检测": the progress view returns in the check phase.
  QTest::mouseClick(page.Result()->RecheckButton(), Qt::LeftButton);
  QVERIFY(page.Progress()->isVisible() && !page.Result()->isVisible());
  QVERIFY(page.Progress()->IsCheck());
  QTRY_VERIFY_WITH_TIMEOUT(page.CheckList()->m_checkState == 2, 30000);
  page.CheckList()->StopCheckThread();
}

void TestSysCheckPages::startPage_data() {
  QTest::addColumn<QString>("stored");
  QTest::newRow("never checked") << QString();
  QTest::newRow("a time") << "2026-12-01 08:09:10";
  QTest::newRow("any other text") << "gestern";
}

void TestSysCheckPages::startPage() {
  QFETCH(QString, stored);
  QFile::remove(ConfigDir() + "/clientCfg.ini");
  if (!stored.isNull()) QVERIFY(XCommon::WriteLastCheckTime(stored));
  ASysCheckDlg page;
  QSignalSpy start(&page, &ASysCheckDlg::Signal_StartCheck);
  QCOMPARE(page.LastCheckLabel()->text(), QStringLiteral("上次安全检测时间：") + stored);
  QCOMPARE(page.StartButton()->text(), QStringLiteral("开始检测"));
  QCOMPARE(page.Picture()->size(), QSize(82, 73));
  QTest::mouseClick(page.StartButton(), Qt::LeftButton);
  QTest::mouseClick(page.StartButton(), Qt::LeftButton);
  QCOMPARE(start.count(), 2);
}

void TestSysCheckPages::driverCheckAtStart_data() {
  QTest::addColumn<QStringList>("plugged");  // vid:pid
  QTest::addColumn<bool>("install");
  QTest::addColumn<QStringList>("matched");
  QTest::addColumn<int>("starts");
  QTest::newRow("nothing plugged") << QStringList{} << false << QStringList{} << 0;
  QTest::newRow("only an unknown device")
      << QStringList{"9999:0009"} << false << QStringList{} << 0;
  QTest::newRow("fresh installation") << QStringList{} << true << QStringList{} << 1;
  QTest::newRow("configured token, any case")
      << QStringList{"1111:0001"} << false
      << QStringList{"vid_1111&pid_0001", "vid_1111&pid_0001;vid_1111&pid_0009"} << 1;
  QTest::newRow("two tokens and the install switch")
      << QStringList{"1111:0009", "2222:0002"} << true
      << QStringList{"vid_1111&pid_0001;vid_1111&pid_0009", "vid_2222&pid_0002"} << 1;
}

void TestSysCheckPages::driverCheckAtStart() {
  QFETCH(QStringList, plugged);
  QFETCH(bool, install);
  QFETCH(QStringList, matched);
  QFETCH(int, starts);
  for (const QString& device : plugged) {
    const QStringList ids = device.split(':');
    QVERIFY(platform::usb::plugEmulated(ids[0].toStdString(), ids[1].toStdString(), "S1"));
  }
  QObject window;
  ThreadDriverCheck thread(&window, true);
  thread.SetIsInstall(install);
  QSignalSpy silent(&thread, &ThreadDriverCheck::StartSilentCheck);
  thread.start();
  QVERIFY(thread.wait(20000));
  QCoreApplication::processEvents();
  QCOMPARE(silent.count(), starts);
  QCOMPARE(thread.MatchedDrivers(), matched);
}

void TestSysCheckPages::screenshots_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QString>("suffix");
  QTest::newRow("ratio 1") << QSize(1920, 1080) << QString();
  QTest::newRow("big mode") << QSize(3840, 2160) << QString("-big");
}

// The start page, the progress band in the repair phase and the result band, at each scale, as
// files under build/screenshots/ to look at.
void TestSysCheckPages::screenshots() {
  QFETCH(QSize, screen);
  QFETCH(QString, suffix);
  uitest::ScreenScope scope(screen);
  // As the program shows them: its fonts and style sheet.
  uilook::InstallFontFallbacks();
  qApp->setStyleSheet(uilook::ApplicationStyleSheet());
  QVERIFY(XCommon::WriteLastCheckTime("2026-12-17 20:00:01"));
  ASysCheckDlg start;
  start.resize(AdjustSize::AdjustQSize(QSize(840, 450)));
  QVERIFY(uitest::Grab(&start).save(uitest::ScreenshotPath("syscheck-start" + suffix + ".png")));
  ACheckingProgress progress;
  progress.resize(AdjustSize::AdjustWidth(840), progress.height());
  progress.StartRepair();
  progress.CurrentRepairValue(50, "NetoneX证书控件");
  progress.ChangeCheckIcon();
  progress.ChangeCheckIcon();
  QVERIFY(uitest::Grab(&progress).save(
      uitest::ScreenshotPath("syscheck-progress-repair" + suffix + ".png")));
  ACheckingResult result;
  result.resize(AdjustSize::AdjustWidth(840), result.height());
  result.SetCheckResult(100, 0);
  result.SetLastCheckTime("2026-12-17 20:00:01");
  QVERIFY(
      uitest::Grab(&result).save(uitest::ScreenshotPath("syscheck-result-100" + suffix + ".png")));
  result.SetCheckResult(87, 1);
  QVERIFY(
      uitest::Grab(&result).save(uitest::ScreenshotPath("syscheck-result-87" + suffix + ".png")));
  QCOMPARE(result.Picture()->size(), QPixmap(ACheckingResult::ResultPicture(87)).size());
  qApp->setStyleSheet(QString());
}

QTEST_MAIN(TestSysCheckPages)
#include "tst_syscheck_pages.moc"
