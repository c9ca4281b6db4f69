#include "setup/setup_tool.h"

#include <QCommandLineParser>
#include <QDebug>
#include <QFileInfo>
#include <QVector>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/knownfolders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "xcommon.h"

namespace fenwarra {

namespace {

// What one run may take at most: a driver setup or an installer copies and registers a product,
// the system tools load one file.
constexpr int kSetupTimeoutMs = 120000;
constexpr int kToolTimeoutMs = 30000;
constexpr auto kStopWait = std::chrono::seconds(10);

const char kServiceUninstallKey[] = "{3226E63B-5199-44A3-AA18-6E9A683CB59A}";

std::string AppFile(const std::string& relative) {
  return platform::paths::toNativeFrom(platform::paths::programDir(), relative);
}

class Steps {
 public:
  // Runs one program and waits for it; the step fails on a missing program, a time-out or a
  // non-zero exit code.
  void run(const char* step, const std::string& program, const std::vector<std::string>& args,
           int timeoutMs) {
    const int code = platform::process::runAndWait(program, args, std::string(), timeoutMs);
    if (code == 0) {
      qDebug().noquote() << QString("%1: done").arg(step);
      return;
    }
    fail(
        step,
        code < 0
            ? QString("%1 could not be run or did not end within %2 s")
                  .arg(QString::fromStdString(program))
                  .arg(timeoutMs / 1000)
            : QString("%1 ended with exit code %2").arg(QString::fromStdString(program)).arg(code));
  }
  // The file a step needs; false (and the step failed) when it is missing.
  bool need(const char* step, const std::string& file) {
    if (platform::paths::exists(file)) return true;
    fail(step, "missing file " + QString::fromStdString(file));
    return false;
  }
  void fail(const char* step, const QString& why) {
    qWarning().noquote() << QString("%1 failed: %2").arg(step, why);
    failed_ = true;
  }
  int exitCode() const { return failed_ ? kStepFailed : 0; }

 private:
  bool failed_ = false;
};

QVector<t_driver_info> Drivers() {
  QVector<t_driver_info> drivers;
  const QString list = QString::fromStdString(AppFile("config\\driverCfg.xml"));
  if (!XCommon::ParseDriversXml(list, drivers)) {
    qWarning().noquote() << "no driver list at " + list + ", the driver steps are skipped";
    drivers.clear();
  }
  return drivers;
}

std::string SystemDirOf32BitPrograms() {
  using platform::knownfolders::Folder;
  return platform::knownfolders::path(XCommon::Is64BitSystem() ? Folder::SysWOW64
                                                               : Folder::System32);
}

// Every process of the name, asked to end, then ended for good when it has not within a bound.
void StopAll(const std::string& name) {
  std::vector<int> pids = platform::process::findAllByName(name);
  for (int pid : pids) platform::process::terminate(pid);
  const auto until = std::chrono::steady_clock::now() + kStopWait;
  for (int pid : pids)
    while (platform::process::isAlive(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!pids.empty())
    qDebug().noquote() << QString("stopped %1 (%2)").arg(name.c_str()).arg(pids.size());
}

// An uninstall command as Windows starts it: its program, then its own arguments split as
// Windows splits a command line, then the silent switch.
void RunUninstall(Steps& steps, const char* step, const QString& command, const QString& silent) {
  QString program, arguments;
  XCommon::SplitCommandLine(command, program, arguments);
  const std::string file = platform::paths::toNative(program.toStdString());
  const bool bareName = !program.contains('\\') && !program.contains('/');
  if (!bareName && !steps.need(step, file)) return;
  std::vector<std::string> args = platform::process::splitCommandLine(arguments.toStdString());
  for (const std::string& a : platform::process::splitCommandLine(silent.toStdString()))
    args.push_back(a);
  steps.run(step, bareName ? program.toStdString() : file, args, kSetupTimeoutMs);
}

}  // namespace

int Install() {
  Steps steps;
  for (const t_driver_info& d : Drivers()) {
    const std::string setup = AppFile("driver\\" + d.setupExe.toStdString());
    if (steps.need("driver setup", setup))
      steps.run("driver setup", setup, {"/S"}, kSetupTimeoutMs);
  }
  const std::string netonex = platform::paths::join(SystemDirOf32BitPrograms(), "NetONEX.dll");
  if (platform::paths::exists(netonex)) {
    qDebug() << "start rest netonex";
    const std::string path = platform::paths::toWindows(netonex);
    steps.run("NetONEX unregistration", "regsvr32.exe", {path, "/u", "/s"}, kToolTimeoutMs);
    steps.run("NetONEX registration", "regsvr32.exe", {path, "/s"}, kToolTimeoutMs);
  }
  const std::string msi = AppFile("control\\netonex.msi");
  if (steps.need("NetONEX package", msi))
    steps.run("NetONEX package", "msiexec.exe", {"/i", msi, "/qn"}, kSetupTimeoutMs);
  for (const char* script :
       {"config\\rootCert\\quolt_sm2.reg", "config\\rootCert\\httpsroot.reg"}) {
    const std::string file = AppFile(script);
    if (steps.need("root certificate import", file))
      steps.run("root certificate import", "regedit.exe", {"/s", file}, kToolTimeoutMs);
  }
  // The assistant runs on after the setup; it is started, not waited for.
  const std::string assistant = AppFile("Velmora.exe");
  if (steps.need("assistant start", assistant)) {
    const platform::process::OpenResult r =
        platform::process::shellOpenWithUserRights(assistant, "/s", std::string(), true);
    if (!r.ok) steps.fail("assistant start", QString("error %1").arg(r.error));
  }
  return steps.exitCode();
}

int Uninstall() {
  Steps steps;
  // The token watcher goes before the assistant, which it would start again on a token's
  // arrival; the watchdog before the agent, which it would start again.
  for (const char* name :
       {"VelmoraService.exe", "Velmora.exe", "QuoltService.exe", "QuoltNetoneService.exe",
        "HalvornService.exe", "VelmoraServiceProtect.exe", "TarnwickProtect.exe", "Tarnwick.exe"})
    StopAll(name);
  for (const t_driver_info& d : Drivers()) {
    QString command;
    if (!XCommon::GetSoftUnInstallPath(d.uninstallKey, command) || command.trimmed().isEmpty()) {
      qDebug().noquote() << "no uninstall entry " + d.uninstallKey + ", skipped";
      continue;
    }
    RunUninstall(steps, "driver uninstall", command, d.quiteCmd);
  }
  QString service;
  if (XCommon::GetSoftUnInstallPath(kServiceUninstallKey, service) &&
      !service.trimmed().isEmpty()) {
    QString program, arguments;
    XCommon::SplitCommandLine(service, program, arguments);
    const bool installer =
        QFileInfo(program).fileName().compare("msiexec.exe", Qt::CaseInsensitive) == 0;
    RunUninstall(steps, "service uninstall", service, installer ? "/qn" : "/S");
  }
  return steps.exitCode();
}

int Run(const QStringList& arguments) {
  QCommandLineParser parser;
  const QCommandLineOption install("install");
  const QCommandLineOption uninstall("uninstall");
  parser.addOption(install);
  parser.addOption(uninstall);
  parser.process(arguments);
  try {
    if (parser.isSet(install)) return Install();
    if (parser.isSet(uninstall)) return Uninstall();
  } catch (...) {
    qWarning() << "a setup step ended with an exception";
    return kStepFailed;
  }
  return 0;
}

}  // namespace fenwarra
