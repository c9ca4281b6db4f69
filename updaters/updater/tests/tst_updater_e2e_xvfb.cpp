// VelmoraUpdate.exe as a user meets it, on a real X server: an installed suite of the test's own in
// an emulated PC of its own, the agent and the assistant running, the suite's update server over
// HTTPS with its root among the machine's trusted ones. What the programs did is read from their
// logs, the server's record, the program folder and the X server; the window is driven by keys
// and clicks sent through X.
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextCodec>
#include <QtTest>
#include <memory>

#include "platform/process.h"
#include "platform/testing/temp_machine.h"
#include "support/suite_update.h"
#include "update_server_process.h"
#include "update_tree.h"
#include "x_desktop.h"

using http_test::UpdateServerProcess;
using suite_update::Release;

namespace {

constexpr int kBoundMs = 60000;
const QString kUpdaterTitle = QStringLiteral("证书助手升级程序");
const QString kAssistantTitle = QStringLiteral("证书助手");
// The result page's OK button is filled with the suite's blue; a run this long is no text stroke.
constexpr QRgb kButtonBlue = 0x274abe;
constexpr int kButtonRun = 30;

std::vector<int> Pids(const char* name) { return platform::process::findAllByName(name); }

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestUpdaterE2eXvfb : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void cleanup();
  void failuresLeaveTheSuiteAsItWasAndRunning_data();
  void failuresLeaveTheSuiteAsItWasAndRunning();
  void aPackageTakenAtTheAssistantsPromptIsApplied();
  void anInstallerIsRunAndTheSuiteStartsAgain();

 private:
  QString Scratch(const QString& name) const {
    return QString::fromStdString(machine_->scratch()) + "/" + name;
  }
  QString Root() const { return QString::fromStdString(machine_->root()); }
  // Every line that programs of the suite logged under this file suffix so far (all days).
  QString Log(const QString& suffix) const;
  QString UpdaterLog() const { return Log("_VelmoraUpdate_log.log"); }
  QString AssistantLog() const { return Log("_mainApp_log.log"); }
  QProcessEnvironment Environment() const;
  void StartDetached(const QString& program);
  void StartServer(const QString& name, const QByteArray& rules, const Release& release,
                   const QString& tls = "trusted");
  // The version queries the server took, with the version each asker said it had.
  QStringList QueriedVersions() const;
  // Whether the updater's window shows its result page, and where its OK button is.
  bool ResultPageShown(uint32_t* window, QPoint* ok) const;
  // Waits for the updater's result page and clicks its OK button.
  void ClickResultOk();
  void ExpectRunning(const char* name);
  Release Package(const QString& version) const;

  std::unique_ptr<platform::testing::TempMachine> machine_;
  QString suite_;
  std::unique_ptr<UpdateServerProcess> server_;
  std::unique_ptr<UpdateServerProcess> stranger_;
  std::unique_ptr<QProcess> updater_;
  QStringList immutable_;
};

QString TestUpdaterE2eXvfb::Log(const QString& suffix) const {
  QStringList files;
  QDirIterator it(Root(), {"*" + suffix}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  QString text;
  // The programs log in the code page they set for themselves.
  QTextCodec* gbk = QTextCodec::codecForName("GBK");
  for (const QString& f : files)
    text += gbk ? gbk->toUnicode(ReadAll(f)) : QString::fromLocal8Bit(ReadAll(f));
  return text;
}

QProcessEnvironment TestUpdaterE2eXvfb::Environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("QT_XCB_NO_XI2_MOUSE", "1");
  // The failure page's OK opens the web site: a browser of the test's own notes the address.
  env.insert("PATH", Scratch("bin") + ":" + env.value("PATH"));
  return env;
}

void TestUpdaterE2eXvfb::StartDetached(const QString& program) {
  QProcess p;
  p.setProcessEnvironment(Environment());
  p.setProgram(suite_ + "/" + program);
  p.setWorkingDirectory(suite_);
  p.setStandardOutputFile(Scratch(program + ".out"), QIODevice::Append);
  p.setStandardErrorFile(Scratch(program + ".out"), QIODevice::Append);
  QVERIFY(p.startDetached());
}

void TestUpdaterE2eXvfb::StartServer(const QString& name, const QByteArray& rules,
                                     const Release& release, const QString& tls) {
  auto server = std::make_unique<UpdateServerProcess>(Scratch(name));
  QVERIFY(suite_update::WriteRelease(Scratch(name + "/releases"), release));
  QVERIFY(server->start(
      "{\"rules\": [" + rules + "]}",
      {"--server-info", suite_ + "/config/serverInfo.ini", "--tls", Scratch("tls-" + tls)}));
  if (tls == "trusted") {
    QVERIFY(suite_update::PointSuiteAt(suite_, server->baseUrl()));
    server_ = std::move(server);
  } else {
    stranger_ = std::move(server);
  }
}

QStringList TestUpdaterE2eXvfb::QueriedVersions() const {
  QStringList versions;
  for (const QJsonObject& r : server_->requests())
    if (r.value("path").toString() == "/api/version/query" && r.value("method") == "POST")
      versions << QJsonDocument::fromJson(r.value("body").toString().toUtf8())
                      .object()
                      .value("version")
                      .toString();
  return versions;
}

bool TestUpdaterE2eXvfb::ResultPageShown(uint32_t* window, QPoint* ok) const {
  QList<uint32_t> shown;
  for (const xdesktop::Window& w : xdesktop::MappedWindows())
    if (w.title == kUpdaterTitle) shown << w.id;
  if (shown.size() != 1) return false;
  *window = shown.first();
  *ok = xdesktop::SolidBlockCentre(xdesktop::Grab(*window), kButtonBlue, kButtonRun);
  return ok->x() >= 0;
}

void TestUpdaterE2eXvfb::ClickResultOk() {
  QPoint ok(-1, -1);
  uint32_t window = 0;
  QTRY_VERIFY2_WITH_TIMEOUT(ResultPageShown(&window, &ok), qPrintable(UpdaterLog().right(3000)),
                            kBoundMs);
  // The click may come before the page takes it: it is sent again until the updater ends.
  QElapsedTimer waited;
  waited.start();
  while (!Pids("VelmoraUpdate.exe").empty() && waited.elapsed() < kBoundMs) {
    xdesktop::Click(window, ok);
    QTest::qWait(300);
  }
  QVERIFY2(Pids("VelmoraUpdate.exe").empty(), qPrintable(UpdaterLog().right(3000)));
}

void TestUpdaterE2eXvfb::ExpectRunning(const char* name) {
  QTRY_VERIFY2_WITH_TIMEOUT(!Pids(name).empty(), name, kBoundMs);
}

// A package that replaces the version file and a program file (one that no program of this road
// loads or starts), and adds a file in a new folder.
Release TestUpdaterE2eXvfb::Package(const QString& version) const {
  Release r;
  r.version = version;
  r.packageFiles = {{"config/version.ini", suite_update::VersionIni(version)},
                    {"Update.exe", "the downloader of " + version.toUtf8()},
                    {"notes/readme.txt", "new in " + version.toUtf8()}};
  r.packageRows = QStringList{"replace|version.ini|config\\version.ini|config\\version.ini",
                              "replace|Update.exe|Update.exe|Update.exe",
                              "add|readme.txt|notes\\readme.txt|notes\\readme.txt"};
  return r;
}

void TestUpdaterE2eXvfb::initTestCase() {
  machine_ = std::make_unique<platform::testing::TempMachine>();
  suite_ = Scratch("suite");
  QVERIFY(suite_update::CopySuite(VELMORA_SUITE_DIR, suite_));
  QCOMPARE(ReadAll(suite_ + "/config/version.ini").contains("VER=1.0.0.1"), true);
  for (const char* tls : {"trusted", "stranger"})
    QVERIFY(UpdateServerProcess::makeTlsChain(Scratch(QStringLiteral("tls-") + tls)));
  QVERIFY(UpdateServerProcess::trustTlsChain(Scratch("tls-trusted")) > 0);
  QDir().mkpath(Scratch("bin"));
  QFile browser(Scratch("bin/xdg-open"));
  QVERIFY(browser.open(QIODevice::WriteOnly));
  browser.write(("#!/bin/sh\necho \"$1\" >> '" + Scratch("opened.txt") + "'\n").toUtf8());
  browser.close();
  QVERIFY(browser.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  // The agent, and the assistant, which finds nothing to update at its start.
  StartServer("start", R"({"path": "/api/version/query", "offer": "NONE"})", Package("1.0.0.2"));
  StartDetached("Tarnwick.exe");
  StartDetached("Velmora.exe");
  ExpectRunning("Tarnwick.exe");
  QTRY_VERIFY2_WITH_TIMEOUT(AssistantLog().contains("MainWindowTwo: first paint"),
                            qPrintable(AssistantLog().right(3000)), kBoundMs);
  QTRY_COMPARE_WITH_TIMEOUT(QueriedVersions(), QStringList(QStringLiteral("1.0.0.1")), kBoundMs);
}

void TestUpdaterE2eXvfb::cleanupTestCase() {
  for (const QString& path : immutable_) update_tree::MakeImmutable(path, false);
  for (const char* name : {"VelmoraUpdate.exe", "Velmora.exe", "VelmoraService.exe",
                           "TarnwickProtect.exe", "Tarnwick.exe"})
    for (int pid : Pids(name)) platform::process::terminate(pid);
  server_.reset();
  stranger_.reset();
  machine_.reset();
}

// A road that failed leaves no updater behind to hold the next one off.
void TestUpdaterE2eXvfb::cleanup() {
  for (int pid : Pids("VelmoraUpdate.exe")) platform::process::terminate(pid);
  for (const QString& path : immutable_) update_tree::MakeImmutable(path, false);
  immutable_.clear();
  QTRY_VERIFY_WITH_TIMEOUT(Pids("VelmoraUpdate.exe").empty(), kBoundMs);
}

void TestUpdaterE2eXvfb::failuresLeaveTheSuiteAsItWasAndRunning_data() {
  QTest::addColumn<QString>("row");
  QTest::addColumn<QString>("logged");
  QTest::addColumn<bool>("suiteStopped");
  QTest::newRow("a digest that is not the package's") << "md5"
                                                      << "md5 check faild" << false;
  QTest::newRow("a server certificate not trusted") << "stranger"
                                                    << "服务器证书未通过验证" << false;
  // Here the programs were stopped for the package: they must come back on the failure too.
  QTest::newRow("a folder unwritable in the middle of the application")
      << "locked"
      << "update not applied, rolling back" << true;
}

// Each row refused: the result page names the failure, its OK opens the web site, the program
// folder is byte for byte as before, and the agent and the assistant run.
void TestUpdaterE2eXvfb::failuresLeaveTheSuiteAsItWasAndRunning() {
  QFETCH(QString, row);
  QFETCH(QString, logged);
  QFETCH(bool, suiteStopped);
  Release release = Package("1.0.0.2");
  QByteArray rules;
  if (row == "md5") {
    rules = R"({"path": "/api/version/query", "set": )"
            R"({"data.upgradePackInfo.packMd5": "0123456789abcdef0123456789abcdef"}})";
  } else if (row == "stranger") {
    StartServer("stranger", "", release, "stranger");
    rules = R"({"path": "/api/version/query", "set": {"data.upgradePackInfo.downloadUrl": ")" +
            stranger_->baseUrl().toUtf8() + R"(/download/1.0.0.2/updatePack_1.0.0.2.zip"}})";
  } else if (row == "locked") {
    QDir().mkpath(suite_ + "/locked");
    QFile(suite_ + "/locked/f.txt").open(QIODevice::WriteOnly);
    if (!update_tree::MakeImmutable(suite_ + "/locked", true))
      QSKIP("no way to make a folder unwritable here");
    immutable_ << suite_ + "/locked";
    release.packageFiles.insert("f.txt", "no way in");
    release.packageRows.insert(2, "replace|f.txt|f.txt|locked\\f.txt");
  }
  StartServer(row, rules, release);
  const QByteArray before = update_tree::TreeHash(suite_);
  // The row before may have started the suite again: its programs are taken once they run.
  ExpectRunning("Tarnwick.exe");
  ExpectRunning("Velmora.exe");
  const std::vector<int> agents = Pids("Tarnwick.exe");
  const std::vector<int> assistants = Pids("Velmora.exe");
  QVERIFY(!agents.empty());
  QVERIFY(!assistants.empty());
  const int opened = ReadAll(Scratch("opened.txt")).count('\n');

  StartDetached("VelmoraUpdate.exe");
  QTRY_VERIFY2_WITH_TIMEOUT(UpdaterLog().contains(logged), qPrintable(UpdaterLog().right(3000)),
                            kBoundMs);
  ClickResultOk();
  QTRY_COMPARE_WITH_TIMEOUT(ReadAll(Scratch("opened.txt")).count('\n'), opened + 1, kBoundMs);

  QCOMPARE(update_tree::TreeHash(suite_), before);
  ExpectRunning("Tarnwick.exe");
  ExpectRunning("Velmora.exe");
  if (!suiteStopped) {
    QCOMPARE(Pids("Tarnwick.exe"), agents);
    QCOMPARE(Pids("Velmora.exe"), assistants);
  } else {
    QVERIFY(Pids("Tarnwick.exe") != agents);
    QVERIFY(Pids("Velmora.exe") != assistants);
  }
  if (row == "locked") {
    QVERIFY(update_tree::MakeImmutable(suite_ + "/locked", false));
    immutable_.clear();
    QVERIFY(QDir(suite_ + "/locked").removeRecursively());
  }
}

// The road a user takes: the assistant offers the update at its start, Enter takes it, the
// assistant ends and starts the updater, which stops the agent, applies the package and starts
// the agent again; the result page's OK starts the assistant, which now has the new version.
void TestUpdaterE2eXvfb::aPackageTakenAtTheAssistantsPromptIsApplied() {
  StartServer("package", "", Package("1.0.0.2"));
  const std::vector<int> agents = Pids("Tarnwick.exe");
  QVERIFY(!agents.empty());
  // The assistant that the last failure started again is offered the update as well: this road
  // starts one of its own, with no prompt of another on the screen.
  for (int pid : Pids("Velmora.exe")) platform::process::terminate(pid);
  QTRY_VERIFY_WITH_TIMEOUT(Pids("Velmora.exe").empty(), kBoundMs);
  QTRY_VERIFY_WITH_TIMEOUT(xdesktop::ShownOfSize(280, 160).isEmpty(), kBoundMs);
  const int answers = AssistantLog().count("End getNewVersion thread");
  StartDetached("Velmora.exe");
  // The prompt, 280 x 160 on this screen, shows once the answer has come.
  QTRY_VERIFY2_WITH_TIMEOUT(AssistantLog().count("End getNewVersion thread") > answers,
                            qPrintable(AssistantLog().right(3000)), kBoundMs);
  QTRY_VERIFY2_WITH_TIMEOUT(xdesktop::ShownOfSize(280, 160).size() == 1,
                            qPrintable(AssistantLog().right(3000)), kBoundMs);
  const uint32_t prompt = xdesktop::ShownOfSize(280, 160).first().id;
  QElapsedTimer waited;
  waited.start();
  while (!Pids("Velmora.exe").empty() && waited.elapsed() < kBoundMs) {
    xdesktop::Key(prompt, xdesktop::kKeyReturn);
    QTest::qWait(300);
  }
  QVERIFY2(Pids("Velmora.exe").empty(), qPrintable(AssistantLog().right(3000)));

  // The files are placed one after the other, each old one moved aside first: each is waited for.
  QTRY_COMPARE_WITH_TIMEOUT(ReadAll(suite_ + "/config/version.ini"),
                            suite_update::VersionIni("1.0.0.2"), kBoundMs);
  QTRY_COMPARE_WITH_TIMEOUT(ReadAll(suite_ + "/Update.exe"),
                            QByteArray("the downloader of 1.0.0.2"), kBoundMs);
  QTRY_COMPARE_WITH_TIMEOUT(ReadAll(suite_ + "/notes/readme.txt"), QByteArray("new in 1.0.0.2"),
                            kBoundMs);
  // The agent was stopped for the package and runs again, a new process.
  ExpectRunning("Tarnwick.exe");
  QVERIFY(Pids("Tarnwick.exe") != agents);

  ClickResultOk();
  ExpectRunning("Velmora.exe");
  QTRY_VERIFY_WITH_TIMEOUT(xdesktop::IsShown(kAssistantTitle), kBoundMs);
  // The assistant read the new version.ini at its start: it asks with it, and is told that it is
  // the newest.
  QTRY_COMPARE_WITH_TIMEOUT(QueriedVersions().value(2), QString("1.0.0.2"), kBoundMs);
  QCOMPARE(QueriedVersions(), (QStringList{"1.0.0.1", "1.0.0.1", "1.0.0.2"}));
}

// An installer offered: it is downloaded, verified and run, with no arguments; the updater ends
// by itself, and the agent and the assistant it stopped run again.
void TestUpdaterE2eXvfb::anInstallerIsRunAndTheSuiteStartsAgain() {
  Release release;
  release.version = "1.0.0.3";
  release.installerName = "VelmoraSetup.exe";
  release.installer = suite_update::RecordingInstaller(Scratch("installer-runs.txt"));
  StartServer("installer", "", release);
  const std::vector<int> agents = Pids("Tarnwick.exe");
  const std::vector<int> assistants = Pids("Velmora.exe");
  QVERIFY(!agents.empty());
  QVERIFY(!assistants.empty());
  const QByteArray before = update_tree::TreeHash(suite_);

  StartDetached("VelmoraUpdate.exe");
  QTRY_COMPARE_WITH_TIMEOUT(ReadAll(Scratch("installer-runs.txt")), QByteArray("ran \n"), kBoundMs);
  QTRY_VERIFY2_WITH_TIMEOUT(Pids("VelmoraUpdate.exe").empty(), qPrintable(UpdaterLog().right(3000)),
                            kBoundMs);
  QVERIFY(UpdaterLog().contains("now is Install Update;"));
  ExpectRunning("Tarnwick.exe");
  ExpectRunning("Velmora.exe");
  QVERIFY(Pids("Tarnwick.exe") != agents);
  QVERIFY(Pids("Velmora.exe") != assistants);
  QTRY_VERIFY_WITH_TIMEOUT(xdesktop::IsShown(kAssistantTitle), kBoundMs);
  // The installer that ran is the verified file under its final name.
  QVERIFY(UpdaterLog().contains("install_1.0.0.3_.exe"));
  QCOMPARE(update_tree::TreeHash(suite_), before);
}

QTEST_GUILESS_MAIN(TestUpdaterE2eXvfb)
#include "tst_updater_e2e_xvfb.moc"
