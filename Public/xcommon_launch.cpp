// How the common library starts the programs of the environment checks and repairs, and waits for
// them where an answer depends on their outcome.
#include <QElapsedTimer>
#include <QThread>
#include <mutex>
#include <string>
#include <vector>

#include "platform/knownfolders.h"
#include "platform/process.h"
#include "xcommon_internal.h"

namespace xcommon_detail {

namespace {

std::mutex g_launchLock;
ShellOpener g_shellOpener;
ProgramRunner g_programRunner;

Started platformShellOpen(const QString& file, const QString& params, bool hidden) {
  const platform::process::OpenResult r =
      platform::process::shellOpen(file.toStdString(), params.toStdString(), std::string(), hidden);
  Started s;
  s.ok = r.ok;
  s.pid = r.pid;
  s.error = r.error;
  return s;
}

int platformRun(const QString& program, const QStringList& args, int timeoutMs) {
  std::vector<std::string> argv;
  for (const QString& a : args) argv.push_back(a.toStdString());
  return platform::process::runAndWait(toNativePath(program).toStdString(), argv, std::string(),
                                       timeoutMs);
}

}  // namespace

void setShellOpener(ShellOpener opener) {
  std::lock_guard<std::mutex> lock(g_launchLock);
  g_shellOpener = std::move(opener);
}

Started shellOpen(const QString& file, const QString& params, bool hidden) {
  ShellOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_launchLock);
    opener = g_shellOpener;
  }
  return opener ? opener(file, params, hidden) : platformShellOpen(file, params, hidden);
}

void setProgramRunner(ProgramRunner runner) {
  std::lock_guard<std::mutex> lock(g_launchLock);
  g_programRunner = std::move(runner);
}

int runProgram(const QString& program, const QStringList& args, int timeoutMs) {
  ProgramRunner runner;
  {
    std::lock_guard<std::mutex> lock(g_launchLock);
    runner = g_programRunner;
  }
  return runner ? runner(program, args, timeoutMs) : platformRun(program, args, timeoutMs);
}

bool waitForProgram(int pid, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (platform::process::isAlive(pid)) {
    if (timer.elapsed() >= timeoutMs) return false;
    QThread::msleep(10);
  }
  return true;
}

QString systemDrive() {
  return QString::fromStdString(
             platform::knownfolders::windowsPath(platform::knownfolders::Folder::Windows))
      .left(3);
}

}  // namespace xcommon_detail
