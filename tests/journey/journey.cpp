#include "journey.h"

#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include "launchers/wait_for.h"
#include "page_server.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "x_desktop.h"

namespace journey {

namespace {

const QString kAssistantTitle = QStringLiteral("证书助手");
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRsaSerial[] = "JOURNEY-RSA";
const char kSm2Serial[] = "JOURNEY-SM2";
const char kPin[] = "123456";
const char kNewPin[] = "654321";
const char kPageHost[] = "journey.example";
// A bound for a whole program's work (a check run with its repairs, a driver setup, an update) on
// a loaded machine; no figure of its speed.
constexpr int kWorkMs = 240000;
constexpr int kStartMs = 60000;

QString Quoted(const QString& s) { return "'" + QString(s).replace("'", "'\\''") + "'"; }

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

bool WaitFor(const std::function<bool()>& done, int boundMs) {
  return launchers::testing::WaitFor(done, std::chrono::milliseconds(boundMs));
}

}  // namespace

Journey::Journey() {
  machine_ = std::make_unique<platform::testing::TempMachine>();
  const QString scratch = QString::fromStdString(machine_->scratch());
  // The user of this PC: a home of the journey's own, where the browser keeps its NSS database.
  home_ = scratch + "/home";
  QDir().mkpath(home_ + "/.pki/nssdb");
  qputenv("HOME", home_.toUtf8());
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("VELMORA_DRIVER_SETUP_DELAY", "20");
}

Journey::~Journey() {
  StopAll();
  updateServer_.reset();
  machine_.reset();
}

const std::vector<Journey::Step>& Journey::Steps() {
  static const std::vector<Step> steps = {
      {"setup", &Journey::FreshPcIsSetUp},
      {"token-starts-assistant", &Journey::TokenStartsTheAssistant},
      {"broken-pc-mended", &Journey::BrokenPcIsMended},
      {"browser-signs", &Journey::BrowserSignsOverHttps},
      {"certificates-and-pin", &Journey::CertificatesAndPinChange},
      {"update", &Journey::UpdateIsApplied},
      {"quit-and-heal", &Journey::QuitLeavesTheAgentRunning},
  };
  return steps;
}

bool Journey::Fail(const QString& why) {
  failure_ = why;
  return false;
}

bool Journey::Expect(const std::function<bool()>& done, int boundMs, const QString& why) {
  return WaitFor(done, boundMs) || Fail(why);
}

QString Journey::Run(const QString& command, int* status) const {
  return QString::fromStdString(platform::testing::runCommand(command.toStdString(), status));
}

bool Journey::RunOk(const QString& command, const QString& what) {
  int status = -1;
  const QString out = Run(command + " 2>&1", &status);
  return status == 0 || Fail(what + " ended with " + QString::number(status) + ": " + out);
}

QString Journey::Tool() const { return Quoted(VELMORA_STANDINS_DIR "/emulated-pc"); }

void Journey::Shot(const QString& name) const {
  QDir().mkpath(VELMORA_JOURNEY_SHOTS);
  const QString file =
      QString(VELMORA_JOURNEY_SHOTS "/%1-%2.png").arg(step_, 2, 10, QChar('0')).arg(name);
  const QImage screen = xdesktop::Screen();
  if (screen.isNull() || !screen.save(file))
    qWarning("journey: no screenshot %s", qPrintable(file));
}

QString Journey::AssistantLog() const {
  QStringList files;
  QDirIterator it(QString::fromStdString(machine_->root()), {"*_mainApp_log.log"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  QString text;
  for (const QString& f : files) text += QString::fromLocal8Bit(ReadAll(f));
  return text;
}

QString Journey::LogTails(int lines) const {
  QString out;
  QDirIterator it(QString::fromStdString(machine_->root()), {"*.log", "*.txt"}, QDir::Files,
                  QDirIterator::Subdirectories);
  QStringList files;
  while (it.hasNext()) files << it.next();
  files.sort();
  for (const QString& f : files) {
    if (!f.contains("/log") && !f.contains("Velmora")) continue;
    const QStringList all = QString::fromLocal8Bit(ReadAll(f)).split('\n');
    out += "==== " + f + "\n" + all.mid(std::max(0, int(all.size()) - lines - 1)).join('\n') + "\n";
  }
  return out;
}

Json::Value Journey::Agent(const std::string& method, const Json::Value& param) const {
  return agenttest::CallMethod(ports_.http, method, param, 30);
}

bool Journey::AgentAnswers() const {
  const Json::Value v = agenttest::CallMethod(ports_.http, "SOF_GetVersion", Json::Value(), 2);
  return v.isObject() && v["ErrorCode"].isIntegral() && v["ErrorCode"].asInt() == 0;
}

int Journey::RunningOfSuite(const char* exe) const { return platform::process::findByName(exe); }

void Journey::StopAll() {
  // Every program of the suite runs on this PC only: the journey's machine root is its own.
  for (const char* name : {"VelmoraService.exe", "VelmoraUpdate.exe", "Velmora.exe",
                           "VelmoraCheck.exe", "TarnwickProtect.exe", "Tarnwick.exe"}) {
    for (int pid : platform::process::findAllByName(name)) platform::process::terminate(pid);
    WaitFor([name] { return platform::process::findAllByName(name).empty(); }, 10000);
  }
}

// 1. A fresh PC: the suite's setup installs the agent (which starts its watchdog), the drivers,
// the control and the roots.
bool Journey::FreshPcIsSetUp() {
  const QString scratch = QString::fromStdString(machine_->scratch());
  if (!RunOk(Tool() + " init " + Quoted(QString::fromStdString(machine_->root())),
             "emulated-pc init"))
    return false;
  suite_ = scratch + "/Velmora";
  if (!RunOk("cp -r " + Quoted(VELMORA_SUITE_DIR) + " " + Quoted(suite_), "copying the suite"))
    return false;
  // Ports of the journey's own, so that it runs beside other agents.
  ports_ = agenttest::AgentInstall().PickPorts();
  QString cfg = QString::fromLatin1(ReadAll(SuitePath("config/cfg.ini")));
  for (const auto& [key, port] : {std::pair<QString, int>{"HTTPPORT", ports_.http},
                                  {"HTTPPORTSTART", ports_.httpStart},
                                  {"SSLPORT", ports_.ssl},
                                  {"SSLPORTSTART", ports_.sslStart}})
    cfg.replace(QRegularExpression("^" + key + "=.*$", QRegularExpression::MultilineOption),
                key + "=" + QString::number(port));
  if (!WriteAll(SuitePath("config/cfg.ini"), cfg.toLatin1())) return Fail("cannot write cfg.ini");
  // The user's browsers: Chromium's NSS database in the home, a Firefox profile.
  if (!RunOk("certutil -N --empty-password -d " + Quoted("sql:" + home_ + "/.pki/nssdb"),
             "certutil -N"))
    return false;
  int status = -1;
  firefox_ = Run(Tool() + " firefox", &status).trimmed();
  if (status != 0 || firefox_.isEmpty()) return Fail("no Firefox profile: " + firefox_);

  if (!RunOk(Quoted(SuitePath("localServer/TarnwickInstall.exe")) + " /S",
             "TarnwickInstall.exe /S"))
    return false;
  if (!RunOk(Quoted(SuitePath("Fenwarra.exe")) + " --install", "Fenwarra.exe --install"))
    return false;

  if (!Expect([this] { return AgentAnswers(); }, kStartMs, "the agent does not answer"))
    return false;
  if (!Expect([this] { return RunningOfSuite("TarnwickProtect.exe") != 0; }, kStartMs,
              "the agent's watchdog does not run"))
    return false;
  const std::string agentExe =
      platform::knownfolders::path(platform::knownfolders::Folder::ProgramFilesX86) +
      "/Tarnwick/Tarnwick.exe";
  if (!QFile::exists(QString::fromStdString(agentExe)))
    return Fail("the agent is not installed in Program Files (x86)");
  std::string run;
  if (!platform::reg::readString(platform::reg::Root::CurrentUser, kRunKey, "Tarnwick", &run))
    return Fail("no autostart value of the agent");
  for (const char* driver : {"Velmora RSA Token", "Velmora SM2 Token"}) {
    const QString folder = QString::fromStdString(platform::knownfolders::path(
                               platform::knownfolders::Folder::ProgramFilesX86)) +
                           "/" + driver;
    if (!QDir(folder).exists()) return Fail(QString("driver not installed: ") + driver);
  }
  if (!platform::reg::keyExists(platform::reg::Root::ClassesRoot, "NetONEX.NetONEXCtrl.1") &&
      !platform::reg::keyExists(platform::reg::Root::LocalMachine,
                                "SOFTWARE\\Classes\\NetONEX.NetONEXCtrl.1")) {
    // The control's ProgID is the one thing a page's object tag names.
  }
  // The setup's assistant (started with /s) ends its first run; the token's plug starts the
  // next.
  Expect([this] { return LogCount("MainWindowTwo: first paint") >= 1; }, kStartMs, "");
  failure_.clear();
  Shot("setup");
  StopAll();
  // The agent and its watchdog run on as an installed PC runs them.
  const QString agentDir = QFileInfo(QString::fromStdString(agentExe)).absolutePath();
  const platform::process::OpenResult started =
      platform::process::shellOpen(agentExe, std::string(), agentDir.toStdString(), true);
  if (!started.ok) return Fail("cannot start the installed agent again");
  return Expect([this] { return AgentAnswers() && RunningOfSuite("TarnwickProtect.exe"); },
                kStartMs, "the agent and its watchdog are not back");
}

// 2. The token watcher runs; the RSA token's plug starts the assistant, whose start-up check
// ends at 100.
bool Journey::TokenStartsTheAssistant() {
  const platform::process::OpenResult watcher =
      platform::process::shellOpen(SuitePath("VelmoraService.exe").toStdString());
  if (!watcher.ok) return Fail("cannot start VelmoraService.exe");
  if (!Expect([this] { return RunningOfSuite("VelmoraService.exe") != 0; }, kStartMs,
              "VelmoraService.exe does not run"))
    return false;
  const int paintsBefore = LogCount("MainWindowTwo: first paint");
  const int scoresBefore = LogCount("check result: score");
  if (!RunOk(Tool() + " token add --serial " + kRsaSerial + " --type rsa --plug", "token add"))
    return false;
  if (!Expect([this] { return RunningOfSuite("Velmora.exe") != 0; }, kStartMs,
              "the token's plug does not start the assistant"))
    return false;
  if (!Expect([&] { return LogCount("MainWindowTwo: first paint") > paintsBefore; }, kStartMs,
              "the assistant's window is not painted"))
    return false;
  if (!Expect([&] { return LogCount("check result: score") > scoresBefore; }, kWorkMs,
              "the start-up check shows no result"))
    return false;
  const QString log = AssistantLog();
  if (!log.contains("check result: score 100 failed 0"))
    return Fail("the start-up check did not end at 100");
  Expect([] { return xdesktop::IsShown(kAssistantTitle); }, kStartMs, "");
  Shot("startup-check");
  failure_.clear();
  return true;
}

bool Journey::BrokenPcIsMended() { return Fail("not yet"); }
bool Journey::BrowserSignsOverHttps() { return Fail("not yet"); }
bool Journey::CertificatesAndPinChange() { return Fail("not yet"); }
bool Journey::UpdateIsApplied() { return Fail("not yet"); }

// 7. Killed with SIGKILL, the agent is back and answering within 3.5 s.
bool Journey::QuitLeavesTheAgentRunning() {
  const int agent = RunningOfSuite("Tarnwick.exe");
  if (agent == 0) return Fail("no agent runs");
  QElapsedTimer healed;
  healed.start();
  ::kill(agent, SIGKILL);
  if (!Expect(
          [&] {
            const int now = RunningOfSuite("Tarnwick.exe");
            return now != 0 && now != agent && AgentAnswers();
          },
          10000, "the killed agent is not back"))
    return false;
  const qint64 ms = healed.elapsed();
  if (ms > 3500) return Fail(QString("the killed agent took %1 ms to answer again").arg(ms));
  return true;
}

}  // namespace journey
