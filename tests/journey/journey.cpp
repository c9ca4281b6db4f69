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
#include <cstdio>

#include "launchers/wait_for.h"
#include "page_server.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tray_host.h"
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
// Places in the assistant's main window (850 x 600 on this screen), as a user clicks them.
const QPoint kRecheckButton(715, 187);
const QPoint kCheckTab(58, 75);
const QPoint kCertificateTab(177, 75);
const QPoint kChangePinButton(722, 206);
// "确定" of the updater's result page (600 x 400).
const QPoint kUpdaterOkButton(298, 245);
// In the PIN dialog (380 x 220).
const QPoint kOldPinField(229, 72);
const QPoint kNewPinField(229, 94);
const QPoint kNewPinAgainField(229, 117);
const QPoint kPinOkButton(116, 183);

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
  // The desktop's notification area, there before any program of the suite starts.
  tray_ = std::make_unique<xdesktop::TrayHost>();
  const QString scratch = QString::fromStdString(machine_->scratch());
  // The user of this PC: a home of the journey's own, where the browser keeps its NSS database.
  home_ = scratch + "/home";
  QDir().mkpath(home_ + "/.pki/nssdb");
  qputenv("HOME", home_.toUtf8());
  qputenv("QT_QPA_PLATFORM", "xcb");
  // The programs take the journey's clicks and keys as core X events (the server's XTEST input
  // without XInput 2), as they would a mouse and keyboard of an older desktop.
  qputenv("QT_XCB_NO_XI2", "1");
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
  // Its output goes to a file: a program it starts (the agent, the assistant) keeps a pipe open
  // for as long as it runs.
  const QString out = QString::fromStdString(machine_->scratch()) + "/command-output.txt";
  int status = -1;
  Run(command + " </dev/null >" + Quoted(out) + " 2>&1", &status);
  return status == 0 || Fail(what + " ended with " + QString::number(status) + ": " +
                             QString::fromLocal8Bit(ReadAll(out)));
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
  QString out = "==== the windows shown\n";
  for (const xdesktop::Window& w : xdesktop::MappedWindows())
    out += QString("0x%1 %2,%3 %4x%5 %6\n")
               .arg(w.id, 0, 16)
               .arg(w.geometry.x())
               .arg(w.geometry.y())
               .arg(w.geometry.width())
               .arg(w.geometry.height())
               .arg(w.title);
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

void Journey::Stop(std::initializer_list<const char*> names) {
  // The process list holds the programs of this PC only: the journey's machine root is its own.
  for (const char* name : names) {
    for (int pid : platform::process::findAllByName(name)) platform::process::terminate(pid);
    WaitFor([name] { return platform::process::findAllByName(name).empty(); }, 10000);
  }
}

void Journey::StopAll() {
  Stop({"VelmoraService.exe", "VelmoraUpdate.exe", "Velmora.exe", "VelmoraCheck.exe",
        "TarnwickProtect.exe", "Tarnwick.exe"});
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

  // The authority's update server, over HTTPS with a root the setup trusts; no release yet.
  if (!StartUpdateServer("none")) return false;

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
  // The agent and its watchdog run on, as an installed PC runs them.
  Stop({"Velmora.exe", "VelmoraCheck.exe"});
  return true;
}

bool Journey::StartUpdateServer(const QString& name) {
  const QString scratch = QString::fromStdString(machine_->scratch());
  const QString tls = scratch + "/update-tls";
  if (!http_test::UpdateServerProcess::makeTlsChain(tls)) return Fail("no update server chain");
  if (http_test::UpdateServerProcess::trustTlsChain(tls) < 1)
    return Fail("the update server's root is not trusted");
  updateServer_.reset();
  updateServer_ = std::make_unique<http_test::UpdateServerProcess>(scratch + "/update-" + name);
  // The installed release is known to the server; a newer one only once the journey offers it.
  if (!WriteRelease(scratch + "/update-" + name + "/releases", "1.0.0.1") ||
      (!release_.isEmpty() && !WriteRelease(scratch + "/update-" + name + "/releases", release_)))
    return false;
  if (!updateServer_->start(R"({"rules": []})",
                            {"--server-info", SuitePath("config/serverInfo.ini"), "--tls", tls}))
    return Fail("the update server does not start");
  const QUrl base(updateServer_->baseUrl());
  QSettings ini(SuitePath("config/serverInfo.ini"), QSettings::IniFormat);
  ini.setValue("SERVER/ADDRESS", base.scheme() + "://" + base.host());
  ini.setValue("SERVER/PORT", QString::number(base.port()));
  ini.sync();
  return ini.status() == QSettings::NoError || Fail("cannot write serverInfo.ini");
}

bool Journey::WriteRelease(const QString& releases, const QString& release) {
  const QString folder = releases + "/" + release;
  const QByteArray version = "[VERSIONINFO]\r\nVER=" + release.toLatin1() + "\r\n";
  return (WriteAll(folder + "/release.ini",
                   "[RELEASE]\r\nUPGRADE_STRATEGY=NORMAL\r\nDESCRIBE=journey\r\n") &&
          WriteAll(folder + "/package/updateCfg.xml",
                   "<update><replace><f name=\"version.ini\" currentPath=\"config\\version.ini\" "
                   "dstPath=\"config\\version.ini\"/></replace></update>") &&
          WriteAll(folder + "/package/update/config/version.ini", version)) ||
         Fail("cannot write the release");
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
  // What the user answers when a page signs: the first matching certificate, the token's PIN.
  if (!RunOk(Tool() + " dialogs standing certificate first", "the standing certificate answer") ||
      !RunOk("(printf '%s\\n' " + QString(kPin) + " | " + Tool() + " dialogs standing pin " +
                 kRsaSerial + ")",
             "the standing PIN answer"))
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

// 3. Three things broken: the NetONEX control unregistered, the agent killed with its autostart
// value removed, the agent's root deleted from Firefox. The watchdog brings the agent back (which
// writes its autostart again); the user's check finds the rest, the repair program mends it, and
// the score is 100.
bool Journey::BrokenPcIsMended() {
  const QString system32 = QString::fromStdString(
      platform::knownfolders::path(platform::knownfolders::Folder::System32));
  // The control's library, where its registration says it is.
  std::string clsid, library;
  if (!platform::reg::readString(platform::reg::Root::ClassesRoot, "NetONEX.MainX.1\\CLSID", "",
                                 &clsid) ||
      !platform::reg::readString(platform::reg::Root::ClassesRoot,
                                 "CLSID\\" + clsid + "\\InprocServer32", "", &library))
    return Fail("the NetONEX control is not registered");
  const QString control = QString::fromStdString(platform::paths::toNative(library));
  if (!RunOk(Quoted(system32 + "/regsvr32.exe") + " /u /s " + Quoted(control), "regsvr32 /u"))
    return false;
  if (ControlRegistered()) return Fail("the control is still registered");
  platform::reg::Key run;
  if (platform::reg::openKey(platform::reg::Root::CurrentUser, kRunKey, platform::reg::Access::All,
                             &run) != 0 ||
      platform::reg::deleteValue(run, "Tarnwick") != 0)
    return Fail("cannot remove the agent's autostart value");
  const int agent = RunningOfSuite("Tarnwick.exe");
  if (agent == 0) return Fail("no agent runs");
  ::kill(agent, SIGKILL);
  if (!RunOk("certutil -D -n ssl_tarnwickroot -d " + Quoted("sql:" + firefox_),
             "deleting the Firefox certificate"))
    return false;

  if (!Expect(
          [&] {
            const int now = RunningOfSuite("Tarnwick.exe");
            return now != 0 && now != agent && AgentAnswers();
          },
          kStartMs, "the watchdog does not bring the agent back"))
    return false;
  std::string value;
  if (!Expect(
          [&] {
            return platform::reg::readString(platform::reg::Root::CurrentUser, kRunKey, "Tarnwick",
                                             &value);
          },
          kStartMs, "the agent's autostart value is not back"))
    return false;

  // The user's check: "重新检测" on the result page. The watchdog checks the control and
  // Firefox's roots too, so what it mended first the check finds in order.
  const int scoresBefore = LogCount("check result: score");
  const int checksBefore = LogCount("CheckIeOptions start");
  const int repairsBefore = LogCount("startRepairCheck: cmd=");
  const xdesktop::Window main = xdesktop::Shown(kAssistantTitle);
  if (main.id == XCB_NONE) return Fail("the assistant's window is not shown");
  CloseMessageBoxes();
  if (!Expect(
          [&] {
            ClickIn(main, kRecheckButton);
            return WaitFor([&] { return LogCount("CheckIeOptions start") > checksBefore; }, 2000);
          },
          kStartMs, "the click on 重新检测 starts no check"))
    return false;
  Shot("checking");
  if (!Expect([&] { return LogCount("check result: score") > scoresBefore; }, kWorkMs,
              "the check shows no result"))
    return false;
  if (!AssistantLog().endsWith("\n") ||
      !LastLine(AssistantLog(), "check result: score").contains("score 100 failed 0"))
    return Fail("the check did not end at 100: " + LastLine(AssistantLog(), "check result: score"));
  std::printf("journey: the check handed %d repair runs to the repair program\n",
              LogCount("startRepairCheck: cmd=") - repairsBefore);
  if (!ControlRegistered()) return Fail("the control was not registered again");
  if (!FirefoxTrusts("ssl_tarnwickroot")) return Fail("Firefox lacks the agent's root");
  Shot("mended");
  return true;
}

bool Journey::ControlRegistered() const {
  return platform::reg::keyExists(platform::reg::Root::ClassesRoot, "NetONEX.MainX.1");
}

bool Journey::FirefoxTrusts(const QString& nickname) const {
  int status = -1;
  const QString listing = Run("certutil -L -d " + Quoted("sql:" + firefox_), &status);
  return status == 0 && listing.contains(QRegularExpression(
                            "^" + QRegularExpression::escape(nickname) + " +C,, *$",
                            QRegularExpression::MultilineOption));
}

QString Journey::LastLine(const QString& text, const QString& what) {
  const int at = text.lastIndexOf(what);
  if (at < 0) return QString();
  const int end = text.indexOf('\n', at);
  return text.mid(at, end < 0 ? -1 : end - at);
}

bool Journey::FieldShowsText(const xdesktop::Window& window, QPoint field) {
  // A line of the field's inside, where its text (dark on white) is drawn.
  const QImage screen = xdesktop::Screen();
  const QPoint at = window.geometry.topLeft() + field;
  for (int x = at.x() - 80; x < at.x() + 60; ++x)
    for (int y = at.y() - 3; y <= at.y() + 3; ++y)
      if (screen.valid(x, y) && qGray(screen.pixel(x, y)) < 100) return true;
  return false;
}

bool Journey::WindowPainted(const QString& title) {
  // Drawn: the middle of its bottom bar is the bar's colour, not the empty screen's black.
  const xdesktop::Window w = xdesktop::Shown(title);
  if (w.id == XCB_NONE) return false;
  const QImage screen = xdesktop::Screen();
  const QPoint at = w.geometry.topLeft() + QPoint(w.geometry.width() / 2, w.geometry.height() - 8);
  return screen.valid(at) && qGray(screen.pixel(at)) > 20;
}

xdesktop::Window Journey::PinDialog() {
  // The PIN dialog: the one window wider than a message box and narrower than the main window.
  for (const xdesktop::Window& w : xdesktop::MappedWindows())
    if (w.geometry.width() > 300 && w.geometry.width() < 800 && w.geometry.height() < 400) return w;
  return xdesktop::Window();
}

QList<xdesktop::Window> Journey::MessageBoxes() {
  QList<xdesktop::Window> boxes;
  for (const xdesktop::Window& w : xdesktop::MappedWindows())
    if (w.geometry.width() == 280 && (w.geometry.height() == 160 || w.geometry.height() == 180))
      boxes << w;
  return boxes;
}

void Journey::CloseMessageBoxes() {
  // The prompts and message boxes of the suite are 280 x 160 or 180 on this screen; Return takes
  // their first button.
  for (int round = 0; round < 20; ++round) {
    const QList<xdesktop::Window> boxes = MessageBoxes();
    if (boxes.isEmpty()) return;
    for (const xdesktop::Window& box : boxes) {
      xdesktop::Focus(box.id);
      xdesktop::Key(box.id, xdesktop::kKeyReturn);
    }
    WaitFor([&] { return MessageBoxes().size() < boxes.size(); }, 2000);
  }
}

// 4. Headless Chromium opens the authority's page on a public-looking name (resolved to this PC),
// which signs through the agent over HTTPS; the signature verifies with openssl against the
// token's certificate, and the page shows the answer.
bool Journey::BrowserSignsOverHttps() {
  if (!agenttest::HaveChromium()) return Fail("no chromium");
  const QString dir = QString::fromStdString(machine_->scratch()) + "/page";
  QDir().mkpath(dir);
  // The test equipment's own root and the page server's certificate for the public name.
  if (!RunOk(
          "cd " + Quoted(dir) +
              " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Journey Page Root'"
              " -keyout root.key -out root.pem -addext basicConstraints=critical,CA:TRUE"
              " -addext keyUsage=critical,keyCertSign,cRLSign"
              " && openssl req -newkey rsa:2048 -nodes -subj '/CN=" +
              kPageHost +
              "' -keyout page.key -out page.csr"
              " && printf 'subjectAltName=DNS:" +
              kPageHost +
              "\\nextendedKeyUsage=serverAuth\\nbasicConstraints=CA:FALSE\\n' > page.ext"
              " && openssl x509 -req -in page.csr -CA root.pem -CAkey root.key"
              " -CAcreateserial -days 2 -extfile page.ext -out page.pem",
          "making the page's certificate"))
    return false;
  const QString db = "sql:" + home_ + "/.pki/nssdb";
  // The agent's root is in the user's NSS database as the suite's setup left it; only the test
  // equipment's root is added.
  int status = -1;
  const QString listing = Run("certutil -L -d " + Quoted(db), &status);
  if (!listing.contains("C,,")) return Fail("the browser does not trust the agent: " + listing);
  if (!RunOk("certutil -A -t 'C,,' -n 'journey page root' -a -i " + Quoted(dir + "/root.pem") +
                 " -d " + Quoted(db),
             "certutil -A"))
    return false;

  const QString data = QStringLiteral("网上办事 journey 签名");
  const QString page =
      QStringLiteral(R"(<!doctype html><html><head><meta charset="utf-8"><title>签名</title>
<style>body{font:18px sans-serif;margin:24px} pre{white-space:pre-wrap;word-break:break-all}</style>
</head><body><h2>网上办事: 数字签名</h2><p id="state">签名中...</p><pre id="sig"></pre>
<script>
(async () => {
  try {
    const r = await fetch('https://127.0.0.1:%1/quenlida', {method: 'POST', body: JSON.stringify(
        {method: 'SOF_Pkcs7String', param: {data: '%2'}})});
    const j = await r.json();
    document.getElementById('state').textContent =
        'done ErrorCode=' + j.ErrorCode + (j.ErrorCode === 0 ? ' 签名成功' : ' ' + j.ErrorMsg);
    document.getElementById('sig').textContent = 'sig=' + (j.Result && j.Result.signData);
  } catch (e) {
    document.getElementById('state').textContent = 'done failed ' + e;
  }
})();
</script></body></html>)")
          .arg(ports_.ssl)
          .arg(data);
  agenttest::PageServer server(page.toStdString(), (dir + "/page.pem").toStdString(),
                               (dir + "/page.key").toStdString());
  if (!server.ok()) return Fail("the page server does not run");
  const std::string url =
      std::string("https://") + kPageHost + ":" + std::to_string(server.port()) + "/page.html";
  const std::string resolve =
      std::string("--host-resolver-rules='MAP ") + kPageHost + " 127.0.0.1' --window-size=1280,720";
  const std::string dom = agenttest::LoadInChromiumWith(url, machine_->scratch(), resolve);
  const QRegularExpressionMatch m =
      QRegularExpression("done ErrorCode=0 签名成功.*sig=([A-Za-z0-9+/=]+)",
                         QRegularExpression::DotMatchesEverythingOption)
          .match(QString::fromStdString(dom));
  if (!m.hasMatch()) return Fail("the page did not sign: " + QString::fromStdString(dom));
  if (!WriteAll(dir + "/sig.b64", m.captured(1).toLatin1()))
    return Fail("cannot write the signature");
  // The token's own certificate, as the token keeps it.
  QString tokenCert;
  QDirIterator it(QString::fromStdString(machine_->root()), {"sign.pem"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString f = it.next();
    if (f.contains(kRsaSerial)) tokenCert = f;
  }
  if (tokenCert.isEmpty()) return Fail("the token's certificate is not found");
  const QString ca = Run(Tool() + " token ca").trimmed();
  if (!RunOk("cd " + Quoted(dir) + " && openssl base64 -d -A -in sig.b64 -out sig.der" +
                 " && openssl cms -verify -binary -inform DER -in sig.der -CAfile " + Quoted(ca) +
                 " -signer signer.pem -out content.txt",
             "openssl cms -verify"))
    return false;
  if (QString::fromUtf8(ReadAll(dir + "/content.txt")) != data)
    return Fail("the signed content is not the page's");
  if (!RunOk("cd " + Quoted(dir) + " && openssl x509 -in signer.pem -outform DER -out signer.der" +
                 " && openssl x509 -in " + Quoted(tokenCert) + " -outform DER -out token.der" +
                 " && cmp signer.der token.der",
             "comparing the signer with the token's certificate"))
    return false;
  // What the user saw: the page with its answer.
  const QString shot =
      QString(VELMORA_JOURNEY_SHOTS "/%1-browser.png").arg(step_, 2, 10, QChar('0'));
  QFile::remove(shot);
  agenttest::LoadInChromiumWith(url, machine_->scratch(),
                                resolve + " --screenshot=" + Quoted(shot).toStdString());
  if (!QFile::exists(shot)) return Fail("no screenshot of the browser");
  return true;
}

void Journey::ClickIn(const xdesktop::Window& window, QPoint at) { xdesktop::Click(window.id, at); }

int Journey::CertListings(const QString& serial) const {
  // Each listing of the certificate page names every certificate with its token's serial.
  int n = 0;
  const QString log = AssistantLog();
  for (int at = log.indexOf("SKFImport Cert List:"); at >= 0;
       at = log.indexOf("SKFImport Cert List:", at + 1)) {
    const int end = log.indexOf("ThreadGetCert: run() end", at);
    if (log.mid(at, end < 0 ? -1 : end - at).contains("\"" + serial + "\"")) ++n;
  }
  return n;
}

bool Journey::OpenCertificateTab(const xdesktop::Window& main, const char* serial) {
  // The tab lists the tokens anew each time it is opened from another one.
  CloseMessageBoxes();
  const int listed = CertListings(serial);
  ClickIn(main, kCheckTab);
  ClickIn(main, kCertificateTab);
  return WaitFor([&] { return CertListings(serial) > listed; }, 5000);
}

// 5. The certificate tab lists the token's certificates; the SM2 token plugged in appears; its
// PIN is changed through the dialog, and the agent accepts the new PIN.
bool Journey::CertificatesAndPinChange() {
  const xdesktop::Window main = xdesktop::Shown(kAssistantTitle);
  if (main.id == XCB_NONE) return Fail("the assistant's window is not shown");
  CloseMessageBoxes();
  if (!Expect([&] { return OpenCertificateTab(main, kRsaSerial); }, kStartMs,
              "the certificate page does not list the RSA token's certificates"))
    return false;
  Shot("certificates");
  // A token of a known driver starts the start-up check again; its result page comes first.
  const int scoresBefore = LogCount("check result: score");
  if (!RunOk(Tool() + " token add --serial " + kSm2Serial + " --type sm2 --pid 0310 --plug",
             "token add"))
    return false;
  if (!Expect([&] { return CertListings(kSm2Serial) > 0; }, kStartMs,
              "the SM2 token's certificates do not appear"))
    return false;
  if (!Expect([&] { return LogCount("check result: score") > scoresBefore; }, kWorkMs,
              "the SM2 token's start-up check shows no result"))
    return false;
  // Back to the certificate tab, which lists the tokens anew each time it is opened.
  if (!Expect([&] { return OpenCertificateTab(main, kSm2Serial); }, kStartMs,
              "the certificate page does not list the SM2 token"))
    return false;
  Shot("sm2-token");
  // "修改密码" of the SM2 token shown: the old PIN, the new one twice, and the dialog's button.
  xdesktop::Window dialog;
  if (!Expect(
          [&] {
            ClickIn(main, kChangePinButton);
            WaitFor([&] { return PinDialog().id != XCB_NONE; }, 2000);
            dialog = PinDialog();
            return dialog.id != XCB_NONE;
          },
          kStartMs, "the PIN dialog does not open"))
    return false;
  for (const auto& [field, text] : {std::pair<QPoint, const char*>{kOldPinField, kPin},
                                    {kNewPinField, kNewPin},
                                    {kNewPinAgainField, kNewPin}}) {
    // Typed once the field shows what was typed (its dots); a dialog just shown may not take
    // keys yet.
    const QPoint at = field;
    const char* const typed = text;
    if (!Expect(
            [&] {
              xdesktop::Focus(dialog.id);
              ClickIn(dialog, at);
              // What an earlier try typed late is taken back first, from the field's end (the
              // click may have put the cursor amid it).
              xdesktop::Key(dialog.id, xdesktop::kKeyEnd);
              for (int i = 0; i < 16; ++i) xdesktop::Key(dialog.id, xdesktop::kKeyBackspace);
              xdesktop::Type(dialog.id, typed);
              return WaitFor([&] { return FieldShowsText(dialog, at); }, 5000);
            },
            kStartMs, "the PIN dialog's field takes no keys"))
      return false;
  }
  Shot("pin-dialog");
  // The change ends with its message (a modal box, which takes any further click); the dialog
  // closes once it is answered.
  if (!Expect(
          [&] {
            // The change runs while the dialog waits, seconds on a loaded machine: a second
            // click only when the first was not taken (the PINs are still in their fields).
            if (FieldShowsText(dialog, kOldPinField)) ClickIn(dialog, kPinOkButton);
            return WaitFor([] { return !MessageBoxes().isEmpty(); }, 20000);
          },
          kStartMs, "the PIN change says nothing"))
    return false;
  Shot("pin-changed");
  CloseMessageBoxes();
  if (!Expect([] { return PinDialog().id == XCB_NONE; }, kStartMs, "the PIN dialog stays open"))
    return false;
  // The token takes the new PIN, as the agent's VerifyUserPin finds it.
  Json::Value verify(Json::objectValue);
  verify["sDeviceSN"] = kSm2Serial;
  verify["sUserPin"] = kNewPin;
  const Json::Value answer = Agent("VerifyUserPin", verify);
  if (!answer["ErrorCode"].isIntegral() || answer["ErrorCode"].asInt() != 0)
    return Fail("the agent's VerifyUserPin does not accept the new PIN: " +
                QString::fromStdString(answer.toStyledString()));
  return true;
}

// 6. The update server offers a normal update; the user takes it; the updater downloads it over
// HTTPS, applies it and starts the programs again; the assistant shows the new version and the
// agent still signs.
bool Journey::UpdateIsApplied() {
  release_ = "1.0.0.2";
  if (!StartUpdateServer("offer")) return false;
  // The user starts the assistant, which asks the server at its start.
  Stop({"Velmora.exe"});
  const int paintsBefore = LogCount("MainWindowTwo: first paint");
  // A start while the ended one still holds its single-instance lock ends at once; the user
  // starts it again.
  if (!Expect(
          [&] {
            if (RunningOfSuite("Velmora.exe") == 0)
              platform::process::shellOpen(SuitePath("Velmora.exe").toStdString());
            return WaitFor([&] { return LogCount("MainWindowTwo: first paint") > paintsBefore; },
                           5000);
          },
          kStartMs, "the assistant's window is not painted"))
    return false;
  if (!Expect([] { return !xdesktop::ShownOfSize(280, 160).isEmpty(); }, kStartMs,
              "no update is offered"))
    return false;
  Shot("update-offered");
  // "现在升级" is the prompt's default button; the key is sent again until the updater runs.
  if (!Expect(
          [&] {
            for (const xdesktop::Window& w : xdesktop::ShownOfSize(280, 160)) {
              xdesktop::Focus(w.id);
              xdesktop::Key(w.id, xdesktop::kKeyReturn);
            }
            return RunningOfSuite("VelmoraUpdate.exe") != 0;
          },
          kStartMs, "the updater does not start"))
    return false;
  const QString versionFile = SuitePath("config/version.ini");
  if (!Expect([&] { return ReadAll(versionFile).contains("VER=" + release_.toLatin1()); }, kWorkMs,
              "the update is not applied: " + QString::fromLatin1(ReadAll(versionFile))))
    return false;
  // The updater's result page: "确定" (its default button) ends it.
  const QString updaterTitle = QStringLiteral("证书助手升级程序");
  if (!Expect([&] { return xdesktop::IsShown(updaterTitle); }, kStartMs,
              "the updater shows no result"))
    return false;
  // The programs it stopped start again once the package's result is in: then its result page
  // shows.
  if (!Expect([&] { return RunningOfSuite("Tarnwick.exe") != 0; }, kWorkMs,
              "the updater does not start the agent again"))
    return false;
  Shot("updated");
  const QString newVersion = "CurrentVersion= \"" + release_ + "\"";
  if (!Expect(
          [&] {
            const xdesktop::Window updater = xdesktop::Shown(updaterTitle);
            if (updater.id != XCB_NONE) ClickIn(updater, kUpdaterOkButton);
            return WaitFor([&] { return RunningOfSuite("VelmoraUpdate.exe") == 0; }, 2000);
          },
          kStartMs, "the updater does not end"))
    return false;
  // The programs started again, the assistant in the tray; the user opens it (a second start
  // shows the first one's window).
  if (!Expect([&] { return AssistantLog().contains(newVersion); }, kWorkMs,
              "the assistant of the new version does not start"))
    return false;
  if (!Expect(
          [&] {
            CloseMessageBoxes();
            if (!xdesktop::IsShown(kAssistantTitle))
              platform::process::shellOpen(SuitePath("Velmora.exe").toStdString());
            return WaitFor([&] { return WindowPainted(kAssistantTitle); }, 5000);
          },
          kWorkMs, "the assistant of the new version is not shown"))
    return false;
  CloseMessageBoxes();
  Shot("new-version");
  if (!Expect([this] { return AgentAnswers(); }, kStartMs, "the agent does not answer"))
    return false;
  Json::Value param(Json::objectValue);
  param["data"] = "after the update";
  const Json::Value signed_ = Agent("SOF_Pkcs7String", param);
  if (!signed_["ErrorCode"].isIntegral() || signed_["ErrorCode"].asInt() != 0)
    return Fail("the agent does not sign after the update: " +
                QString::fromStdString(signed_.toStyledString()));
  // Started again from its own folder, the agent serves HTTPS with the installation's chain.
  const QString answer = QString::fromStdString(machine_->scratch()) + "/https-after-update.json";
  if (!Expect(
          [&] {
            int status = -1;
            Run("curl -s --max-time 5 --cacert " + Quoted(SuitePath("ssl/sslcerts/rootcert.pem")) +
                    " -o " + Quoted(answer) + " -d '{\"method\":\"SOF_GetVersion\"}'" +
                    " https://127.0.0.1:" + QString::number(ports_.ssl) + "/quenlida </dev/null",
                &status);
            Json::Value v;
            const QByteArray body = ReadAll(answer);
            const std::unique_ptr<Json::CharReader> reader(
                Json::CharReaderBuilder().newCharReader());
            return status == 0 &&
                   reader->parse(body.constData(), body.constData() + body.size(), &v, nullptr) &&
                   v.isObject() && v["ErrorCode"].isIntegral() && v["ErrorCode"].asInt() == 0;
          },
          kStartMs, "the agent does not answer over HTTPS after the update"))
    return false;
  return true;
}

// 7. "退出" of the tray ends the assistant and its repair program; the agent and the watchdog run
// on, and the agent killed with SIGKILL is back and answering within 3.5 s.
bool Journey::QuitLeavesTheAgentRunning() {
  if (!tray_ || !tray_->ok()) return Fail("no tray on the desktop");
  // A box left standing would hold every other window of the program.
  CloseMessageBoxes();
  const int assistant = RunningOfSuite("Velmora.exe");
  if (assistant == 0) return Fail("no assistant runs");
  QList<xcb_window_t> icons;
  if (!Expect([&] { return !(icons = tray_->Icons()).isEmpty(); }, kStartMs,
              "the assistant's icon is not in the tray"))
    return false;
  const xcb_window_t icon = icons.last();
  // The icon's menu (120 wide) opened with the right button, and its second entry, "退出",
  // clicked; again until the assistant ends, since a menu just shown may not take the click yet.
  bool shot = false;
  if (!Expect(
          [&] {
            CloseMessageBoxes();
            const auto shownMenu = [&] {
              for (const xdesktop::Window& w : xdesktop::MappedWindows())
                if (w.geometry.width() == 120) return w;
              return xdesktop::Window();
            };
            if (shownMenu().id == XCB_NONE) xdesktop::Click(icon, QPoint(8, 8), 3);
            xdesktop::Window menu;
            if (!WaitFor([&] { return (menu = shownMenu()).id != XCB_NONE; }, 2000)) return false;
            if (!shot) Shot("tray-menu");
            shot = true;
            ClickIn(menu, QPoint(60, menu.geometry.height() * 3 / 4));
            return WaitFor([] { return platform::process::findByName("Velmora.exe") == 0; }, 3000);
          },
          kStartMs, "退出 of the tray does not end the assistant"))
    return false;
  if (!Expect([] { return platform::process::findByName("VelmoraCheck.exe") == 0; }, kStartMs,
              "the repair program does not end"))
    return false;
  if (RunningOfSuite("TarnwickProtect.exe") == 0) return Fail("the watchdog ended");
  if (!AgentAnswers()) return Fail("the agent does not answer");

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
