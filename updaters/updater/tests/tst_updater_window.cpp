// The updater's window and start: its pages, the result page's two roads, the stop question, the
// single instance and the log line.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>

#include "platform/instance.h"
#include "updater/downloadwnd.h"
#include "updater/infocontent.h"
#include "updater/maincontent.h"
#include "updater/updater_program.h"
#include "updater/updatetipsdlg.h"
#include "xcommon.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {

// Answers the stop question as soon as it is open; the question blocks in exec() meanwhile.
class TipsAnswer : public QObject {
  Q_OBJECT

 public:
  // The poll starts before the question exists, so a test builds this object first and then makes
  // the call that opens the dialog. The dialog's own event loop in exec() keeps the timer firing,
  // which is how the answer gets in while the caller is blocked.
  explicit TipsAnswer(std::function<void(updater::UpdateTipsDlg*)> act) : act_(std::move(act)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* tips = qobject_cast<updater::UpdateTipsDlg*>(QApplication::activeModalWidget());
      // No modal widget yet, or one of another type: the next tick, 10 ms later, looks again.
      if (!tips) return;
      // Stopped before act_ runs, so that a later tick can't answer a second time.
      timer_.stop();
      asked_ = true;
      act_(tips);
    });
    timer_.start(10);
  }
  bool asked() const { return asked_; }

 private:
  std::function<void(updater::UpdateTipsDlg*)> act_;
  QTimer timer_;
  bool asked_ = false;
};

}  // namespace

// QDesktopServices finds the slot by its name, given as a string in init(), so renaming open() or
// changing its QUrl parameter breaks the link without a compile error.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls << url; }
};

class TestUpdaterWindow : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void pagesSwitchOnlyToKnownPages();
  void okAfterAFailureOpensTheWebSiteAndEnds();
  void okAfterASuccessStartsTheAssistantAndEnds();
  void okAfterASuccessWithoutTheAssistantStays();
  void theStopQuestion_data();
  void theStopQuestion();
  void aDesktopCloseAsksToo();
  void aSecondUpdaterShowsNothingAndLeavesTheFirst();
  void logLines();

 private:
  QString assistantPath() const { return QDir(Fixture::appDir()).filePath("Velmora.exe"); }

  std::unique_ptr<Fixture> f_;
  UrlCatcher catcher_;
};

// QtTest runs this before every test function and every data row, so each starts with a new
// fixture and an empty list of URLs. With both schemes routed to the catcher, a test that opens
// the web site starts no browser.
void TestUpdaterWindow::init() {
  f_ = std::make_unique<Fixture>();
  catcher_.urls.clear();
  QDesktopServices::setUrlHandler("http", &catcher_, "open");
  QDesktopServices::setUrlHandler("https", &catcher_, "open");
}

void TestUpdaterWindow::cleanup() {
  QDesktopServices::unsetUrlHandler("http");
  QDesktopServices::unsetUrlHandler("https");
  // The script that one test puts here must not outlive it:
  // okAfterASuccessWithoutTheAssistantStays counts on there being no such file.
  QFile::remove(assistantPath());
  f_.reset();
}

void TestUpdaterWindow::pagesSwitchOnlyToKnownPages() {
  DownloadWnd wnd;
  QCOMPARE(wnd.CurrentPage(), 0);
  QCOMPARE(wnd.windowTitle(), QString("证书助手升级程序"));
  wnd.SetCurrentPage(7);
  QCOMPARE(wnd.CurrentPage(), 0);
  // The signal is emitted from outside the page, so the window's connection to the result page is
  // tested without a version query or a download.
  emit wnd.DownloadPage()->Sig_ShowInfo("当前已经是最新版本！", false);
  QCOMPARE(wnd.CurrentPage(), 1);
  QCOMPARE(wnd.ResultPage()->Text(), QString("当前已经是最新版本！"));
  QVERIFY(!wnd.ResultPage()->IsError());
  // The out of range index is tried again from page 1, which shows that a refused index keeps the
  // current page and does not fall back to page 0.
  wnd.SetCurrentPage(-1);
  QCOMPARE(wnd.CurrentPage(), 1);
}

void TestUpdaterWindow::okAfterAFailureOpensTheWebSiteAndEnds() {
  DownloadWnd wnd;
  wnd.show();
  wnd.ShowInfo("新版本下载失败，请到官网下载最新版本！", true);
  wnd.ResultPage()->OkButton()->click();
  QCOMPARE(catcher_.urls.size(), 1);
  QCOMPARE(catcher_.urls.at(0).toString(), XCommon::GetHomeUrl());
  QVERIFY(!wnd.isVisible());
}

void TestUpdaterWindow::okAfterASuccessStartsTheAssistantAndEnds() {
  const QString marker = f_->scratch("assistant-started");
  // The assistant is replaced by a shell script under its file name; it runs through its first
  // line and leaves a marker file as proof of the start.
  Fixture::writeFile(assistantPath(), QString("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
  QVERIFY(QFile::setPermissions(assistantPath(),
                                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  DownloadWnd wnd;
  wnd.show();
  wnd.ShowInfo("新版本升级成功！", false);
  wnd.ResultPage()->OkButton()->click();
  QVERIFY(!wnd.isVisible());
  // The script runs in a process of its own and may still be on its way when click() returns, so
  // the marker is waited for.
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
  QVERIFY(catcher_.urls.isEmpty());
}

void TestUpdaterWindow::okAfterASuccessWithoutTheAssistantStays() {
  DownloadWnd wnd;
  wnd.show();
  wnd.ShowInfo("新版本升级成功！", false);
  // The second click shows that the first one left the window, its page and the button in working
  // order.
  for (int i = 0; i < 2; ++i) {
    wnd.ResultPage()->OkButton()->click();
    QVERIFY(wnd.isVisible());
    QCOMPARE(wnd.CurrentPage(), 1);
  }
  QVERIFY(catcher_.urls.isEmpty());
}

void TestUpdaterWindow::theStopQuestion_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<bool>("stops");
  QTest::newRow("确定 stops") << "stop" << true;
  QTest::newRow("取消 goes on") << "cancel" << false;
  QTest::newRow("the question's close button goes on") << "close" << false;
}

void TestUpdaterWindow::theStopQuestion() {
  QFETCH(QString, answer);
  QFETCH(bool, stops);
  DownloadWnd wnd;
  wnd.show();
  // Must be in place before CloseWidget(), which does not return until the question is answered.
  TipsAnswer tips([&](updater::UpdateTipsDlg* dlg) {
    if (answer == "stop") dlg->StopButton()->click();
    if (answer == "cancel") dlg->CancelButton()->click();
    if (answer == "close") dlg->CloseButton()->click();
  });
  wnd.CloseWidget();
  QVERIFY(tips.asked());
  // The one flag decides both checks: for "stop" a stop is requested and the window is gone, for
  // "cancel" and "close" no stop is requested and the window stays.
  QCOMPARE(wnd.DownloadPage()->StopRequested(), stops);
  QCOMPARE(wnd.isVisible(), !stops);
  QCOMPARE(wnd.CurrentPage(), 0);
}

void TestUpdaterWindow::aDesktopCloseAsksToo() {
  DownloadWnd wnd;
  wnd.show();
  TipsAnswer tips([](updater::UpdateTipsDlg* dlg) { dlg->CancelButton()->click(); });
  // A false result means the window refused the close event. The question is then waited for, so
  // the test also holds when it opens only after close() has returned.
  QVERIFY(!wnd.close());
  QTRY_VERIFY_WITH_TIMEOUT(tips.asked(), 30000);
  QVERIFY(wnd.isVisible());
  QVERIFY(!wnd.DownloadPage()->StopRequested());
}

void TestUpdaterWindow::aSecondUpdaterShowsNothingAndLeavesTheFirst() {
  QProcess first;
  first.setProgram(VELMORA_SUITE_DIR "/VelmoraUpdate.exe");
  first.start();
  QVERIFY(first.waitForStarted(30000));
  // The second process may start only once the first holds the instance name; otherwise either of
  // them could win it.
  QTRY_VERIFY_WITH_TIMEOUT(platform::SingleInstance::isHeld(updater::kInstanceName), 30000);
  QProcess second;
  second.setProgram(VELMORA_SUITE_DIR "/VelmoraUpdate.exe");
  second.start();
  QVERIFY(second.waitForFinished(30000));
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  // Checked after the second has ended, so its exit is shown to have left the first alone.
  QCOMPARE(first.state(), QProcess::Running);
  first.kill();
  QVERIFY(first.waitForFinished(30000));
}

void TestUpdaterWindow::logLines() {
  const QString folder = qtlog::LogFolder(updater::LogTarget());
  QVERIFY(folder.endsWith("/log"));
  // Every level reaches the day's file, one line each.
  qInstallMessageHandler(updater::MessageOutput);
  qDebug() << "one";
  qCritical() << "升级文件解压失败";
  // Puts Qt's default handler back before the file is read, so that no later message adds to the
  // lines counted below.
  qInstallMessageHandler(nullptr);
  QFile file(qtlog::LogFilePath(updater::LogTarget(), QDateTime::currentDateTime()));
  QVERIFY(file.fileName().endsWith("_VelmoraUpdate_log.log"));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = file.readAll().split('\n');
  // Two messages, each ended by "\r\n", split at "\n" into two pieces that keep their "\r" and an
  // empty third. The count also requires that the file held nothing before.
  QCOMPARE(lines.size(), 3);
  QVERIFY(lines.at(0).contains("[Debug:]") && lines.at(0).endsWith("one\r"));
  QVERIFY(lines.at(1).contains("[Critiacal:]"));
  // The file is written in the locale's encoding, so the Chinese text is decoded before it is
  // compared.
  QVERIFY(qtlog::LocaleCodec()->toUnicode(lines.at(1)).endsWith("升级文件解压失败\r"));
}

QTEST_MAIN(TestUpdaterWindow)
#include "tst_updater_window.moc"
