// Velmora.exe as a user meets it, on a real X server: two starts, tokens plugged in and pulled
// out, and a crash. The program runs from the installed suite on a machine root of the test's own;
// what it did is read from its log and from the X server.
#include <signal.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "platform/registry.h"
#include "platform/testing/temp_machine.h"
#include "platform/winmsg.h"
#include "update_server_process.h"
#include "x_desktop.h"

namespace {

const QString kTitle = QStringLiteral("证书助手");
constexpr int kBoundMs = 60000;

using xdesktop::kKeyEscape;
using xdesktop::kKeyReturn;

// A copy of the installed suite of the test's own, so that its settings and the programs beside
// it are the test's: an update server's address, and a recorder in place of the updater that
// notes each start and ends at once.
QString CopySuite(const QString& to) {
  QDirIterator it(VELMORA_SUITE_DIR, QDir::Files | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  const QString from = QDir(VELMORA_SUITE_DIR).absolutePath();
  while (it.hasNext()) {
    const QString file = it.next();
    const QString target = to + file.mid(from.size());
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::copy(file, target);
  }
  // The suite's own updater gives way to a recorder of its starts.
  QFile::remove(to + "/VelmoraUpdate.exe");
  QFile::copy(FAKE_PROGRAM, to + "/VelmoraUpdate.exe");
  QFile exits(to + "/VelmoraUpdate.exe-exits");
  exits.open(QIODevice::WriteOnly);
  return to;
}

}  // namespace

class TestAssistantXvfb : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { machine_ = std::make_unique<platform::testing::TempMachine>(); }
  void cleanupTestCase() {
    Stop(first_);
    machine_.reset();
  }
  void secondStartShowsTheFirst();
  void tokensPluggedAndPulled();
  void crashLeavesDumpAndFreesTheNextStart();
  void updateOfferedAndTaken();
  void forcedUpdateRefusedCloses();

 private:
  QString Root() const { return QString::fromStdString(machine_->root()); }
  // Every line the assistant logged so far, in order (all days).
  QString Log() const {
    QStringList files;
    QDirIterator it(Root(), {"*_mainApp_log.log"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    QString text;
    for (const QString& f : files) {
      QFile file(f);
      if (file.open(QIODevice::ReadOnly)) text += QString::fromLocal8Bit(file.readAll());
    }
    return text;
  }
  int Count(const QString& what) const { return Log().count(what); }
  void Start(std::unique_ptr<QProcess>& p, const QString& suite = VELMORA_SUITE_DIR) {
    p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(suite + "/Velmora.exe", QStringList());
    QVERIFY(p->waitForStarted());
  }
  void Stop(std::unique_ptr<QProcess>& p) {
    if (!p) return;
    p->kill();
    p->waitForFinished();
    p.reset();
  }
  void Usb(const QString& verb, const QString& vid, const QString& pid, const QString& serial) {
    QCOMPARE(
        QProcess::execute(VELMORA_STANDINS_DIR "/emulated-pc", {"usb", verb, vid, pid, serial}), 0);
  }

  // Starts the update server on a free port with this version answer, and points the suite
  // copy's settings at it.
  void StartServer(const QByteArray& versionAnswer);
  void RunUpdatePrompt(const QByteArray& strategy, uint8_t key);
  QString UpdaterStarts() const {
    QFile f(suite_ + "/VelmoraUpdate.exe-starts.txt");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  std::unique_ptr<platform::testing::TempMachine> machine_;
  std::unique_ptr<QProcess> first_;
  QString suite_;
  std::unique_ptr<http_test::UpdateServerProcess> server_;
};

void TestAssistantXvfb::secondStartShowsTheFirst() {
  Start(first_);
  QTRY_VERIFY2_WITH_TIMEOUT(Count("MainWindowTwo: first paint") == 1, qPrintable(Log().right(3000)),
                            kBoundMs);
  QVERIFY(platform::winmsg::findWindow(kTitle.toStdString()));
  QTRY_VERIFY_WITH_TIMEOUT(xdesktop::IsShown(kTitle), kBoundMs);
  // Closed, the window hides and the program stays.
  QCOMPARE(platform::winmsg::postMessage(kTitle.toStdString(), 0x10), 0L);
  QTRY_VERIFY_WITH_TIMEOUT(!xdesktop::IsShown(kTitle), kBoundMs);

  QProcess second;
  second.start(VELMORA_SUITE_DIR "/Velmora.exe", QStringList());
  QVERIFY(second.waitForFinished(kBoundMs));
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(xdesktop::IsShown(kTitle), kBoundMs);
  QCOMPARE(Count("resiever  WM_USER +100"), 1);
  QCOMPARE(Count("*********************start****"), 1);
  QCOMPARE(first_->state(), QProcess::Running);
}

void TestAssistantXvfb::tokensPluggedAndPulled() {
  QVERIFY(first_);
  // The shipped driver list names vid_096e&pid_0309.
  Usb("plug", "096e", "0309", "XVFB-RSA-1");
  QTRY_VERIFY2_WITH_TIMEOUT(Count("start InsertKeyCheck") == 1, qPrintable(Log().right(3000)),
                            kBoundMs);
  QVERIFY(Log().contains("need Check;"));
  Usb("plug", "1234", "5678", "MOUSE-1");
  QTRY_VERIFY2_WITH_TIMEOUT(Count("not need Check") == 1, qPrintable(Log().right(3000)), kBoundMs);
  QCOMPARE(Count("start InsertKeyCheck"), 1);

  Usb("unplug", "096e", "0309", "XVFB-RSA-1");
  QTRY_VERIFY2_WITH_TIMEOUT(Count("DBT_DEVICEREMOVECOMPLETE") == 1, qPrintable(Log().right(3000)),
                            kBoundMs);
  // Another device after it marks the end of the removal's handling.
  Usb("plug", "1234", "5679", "MOUSE-2");
  QTRY_VERIFY2_WITH_TIMEOUT(Count("not need Check") == 2, qPrintable(Log().right(3000)), kBoundMs);
  // The removal asks for the certificates once (each shown check result asks too).
  const QString log = Log();
  const int removed = log.indexOf("DBT_DEVICEREMOVECOMPLETE");
  const QString handled = log.mid(removed, log.indexOf("not need Check", removed) - removed);
  QCOMPARE(handled.count("Start DoRefreshCertList()"), 1);
}

void TestAssistantXvfb::crashLeavesDumpAndFreesTheNextStart() {
  QVERIFY(first_);
  ::kill(static_cast<pid_t>(first_->processId()), SIGSEGV);
  QVERIFY(first_->waitForFinished(kBoundMs));
  QCOMPARE(first_->exitStatus(), QProcess::CrashExit);
  QStringList dumps;
  QDirIterator it(Root(), {"Velmora_*.dmp"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) dumps << it.next();
  QCOMPARE(dumps.size(), 1);
  QVERIFY2(dumps[0].contains("/AppData/Roaming/Velmora/Velmora_"), qPrintable(dumps[0]));
  QFile dump(dumps[0]);
  QVERIFY(dump.open(QIODevice::ReadOnly));
  QVERIFY(dump.readAll().contains("signal: 11 (SIGSEGV)"));

  Start(first_);
  QTRY_VERIFY2_WITH_TIMEOUT(Count("MainWindowTwo: first paint") == 2, qPrintable(Log().right(3000)),
                            kBoundMs);
  QCOMPARE(Count("*********************start****"), 2);
  QVERIFY(platform::winmsg::findWindow(kTitle.toStdString()));
}

void TestAssistantXvfb::StartServer(const QByteArray& versionAnswer) {
  QByteArray escaped = versionAnswer;
  escaped.replace("\\", "\\\\").replace("\"", "\\\"");
  server_ = std::make_unique<http_test::UpdateServerProcess>(
      QString::fromStdString(machine_->scratch()) + "/server");
  QVERIFY(
      server_->start(R"({"rules": [{"path": "/api/version/query", "body": ")" + escaped + R"("}]})",
                     {"--server-info", suite_ + "/config/serverInfo.ini"}));
  const QUrl base(server_->baseUrl());
  QSettings ini(suite_ + "/config/serverInfo.ini", QSettings::IniFormat);
  ini.setValue("SERVER/ADDRESS", base.scheme() + "://" + base.host());
  ini.setValue("SERVER/PORT", QString::number(base.port()));
  ini.sync();
  QCOMPARE(ini.status(), QSettings::NoError);
}

// Starts the assistant against a server that offers an update of this strategy, waits for the
// prompt and answers it with a key.
void TestAssistantXvfb::RunUpdatePrompt(const QByteArray& strategy, uint8_t key) {
  Stop(first_);
  if (suite_.isEmpty()) suite_ = CopySuite(QString::fromStdString(machine_->scratch()) + "/suite");
  StartServer(
      R"({"code":0,"message":"success","data":{"upgradeStrategy":")" + strategy +
      R"(","version":"9.0.0.1","projectId":"velmora","projectName":"","versionType":"",)"
      R"("installPackInfo":{"downloadUrl":"","releaseTime":"","describe":"","packMd5":""},)"
      R"("upgradePackInfo":{"downloadUrl":"","releaseTime":"","describe":"","packMd5":""}}})");
  Start(first_, suite_);
  // A loaded virtual display now and then refuses a new client: that assistant ends before it
  // has a window, and is started again.
  int refusals = Count("could not connect to display");
  int startedAgain = 0;
  const auto shownOrStartedAgain = [&] {
    if (first_->state() == QProcess::NotRunning && startedAgain < 3 &&
        Count("could not connect to display") > refusals) {
      refusals = Count("could not connect to display");
      ++startedAgain;
      Start(first_, suite_);
    }
    return xdesktop::ShownOfSize(280, 160).size() == 1;
  };
  // The prompt, 280 x 160 on this screen, shows once the answer has come.
  QTRY_VERIFY2_WITH_TIMEOUT(shownOrStartedAgain(), qPrintable(Log().right(3000)), kBoundMs);
  const xcb_window_t prompt = xdesktop::ShownOfSize(280, 160).first().id;
  QCOMPARE(first_->state(), QProcess::Running);
  // The key may come before the prompt takes keys: it is sent again until the assistant ends.
  QElapsedTimer waited;
  waited.start();
  bool finished = false;
  while (!finished && waited.elapsed() < kBoundMs) {
    xdesktop::Key(prompt, key);
    finished = first_->waitForFinished(500);
  }
  QVERIFY2(finished, qPrintable(Log().right(3000)));
  QCOMPARE(first_->exitStatus(), QProcess::NormalExit);
  QCOMPARE(first_->exitCode(), 0);
  // The quit went in order, to its end.
  const QString log = Log();
  const int start = log.lastIndexOf("CloaseApp()---------------start");
  QVERIFY2(start >= 0, qPrintable(log.right(3000)));
  QVERIFY(log.indexOf("delete m_loadClass;; over", start) > start);
  QVERIFY(log.indexOf("$$$$$$$$$$$$$$ MainWnd APP$$$$$$$$$$$", start) > start);
  first_.reset();
}

// A normal update offered: Enter takes the prompt's "现在升级", the updater starts once and the
// assistant quits. This first start of the installation also reports it, with the id it stored.
void TestAssistantXvfb::updateOfferedAndTaken() {
  // The starts above stored an id of their own: this start is a new installation's first.
  QDirIterator stored(Root(), {"uuid.dat"}, QDir::Files, QDirIterator::Subdirectories);
  while (stored.hasNext()) QVERIFY(QFile::remove(stored.next()));
  RunUpdatePrompt("NORMAL", kKeyReturn);
  QCOMPARE(UpdaterStarts().count('\n'), 1);
  const QString log = Log();
  QVERIFY(log.indexOf("custom is now update") < log.lastIndexOf("CloaseApp()"));

  // The id went to the user's application data, not beside the program.
  QStringList ids;
  QDirIterator it(Root(), {"uuid.dat"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) ids << it.next();
  QCOMPARE(ids.size(), 1);
  QVERIFY2(ids[0].contains("/AppData/Roaming/Velmora/UUID/"), qPrintable(ids[0]));
  QVERIFY(!QFile::exists(suite_ + "/UUID/uuid.dat"));
  QFile idFile(ids[0]);
  QVERIFY(idFile.open(QIODevice::ReadOnly));
  const QString id = QString::fromLatin1(idFile.readAll());
  QCOMPARE(id.size(), 32);
  QList<QJsonObject> reports;
  for (const QJsonObject& r : server_->requests())
    if (r.value("path").toString() == "/api/install/report") reports << r;
  QCOMPARE(reports.size(), 1);
  QCOMPARE(reports[0].value("method").toString(), QString("GET"));
  QCOMPARE(reports[0].value("query").toString(),
           "machineUUID=" + id + "&group=Velmora&fileName=Assistant&version=1.0.0.1");
  QCOMPARE(http_test::UpdateServerProcess::header(reports[0], "Connection"), QString("keep-alive"));
  QCOMPARE(http_test::UpdateServerProcess::header(reports[0], "Authorization"), QString("807192"));
}

// A forced update refused with Escape closes the assistant without starting the updater; this
// second start of the installation reports nothing.
void TestAssistantXvfb::forcedUpdateRefusedCloses() {
  const int startsBefore = UpdaterStarts().count('\n');
  RunUpdatePrompt("FORCED", kKeyEscape);
  QCOMPARE(UpdaterStarts().count('\n'), startsBefore);
  int reports = 0, queries = 0;
  for (const QJsonObject& r : server_->requests()) {
    reports += r.value("path").toString() == "/api/install/report" ? 1 : 0;
    queries += r.value("path").toString() == "/api/version/query" ? 1 : 0;
  }
  QCOMPARE(queries, 1);
  QCOMPARE(reports, 0);
}

QTEST_GUILESS_MAIN(TestAssistantXvfb)
#include "tst_assistant_xvfb.moc"
