#include "xcommon_env_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "platform/knownfolders.h"

namespace xcommon_test {

namespace {
// The suite's folders that the environment checks read beside the running program.
const char* const kSuiteFolders[] = {"control", "localServer", "ssl", "https"};
const char* const kSuiteFiles[] = {"Tarnwick.exe", "TarnwickProtect.exe"};

void clearSuiteFolders() {
  for (const char* dir : kSuiteFolders) QDir(Fixture::appDir() + "/" + dir).removeRecursively();
  for (const char* file : kSuiteFiles) QFile::remove(Fixture::appDir() + "/" + file);
}

bool copyReplacing(const QString& from, const QString& to) {
  QDir().mkpath(QFileInfo(to).absolutePath());
  QFile::remove(to);
  return QFile::copy(from, to);
}
}  // namespace

RecordingShell::RecordingShell() {
  auto launches = launches_;
  xcommon_detail::setShellOpener(
      [launches](const QString& file, const QString& params, bool hidden) {
        launches->push_back({file, params, hidden, false});
        xcommon_detail::Started s;
        s.ok = true;
        return s;
      });
  xcommon_detail::setProgramRunner(
      [launches, this](const QString& program, const QStringList& args, int) {
        launches->push_back({program, args.join("|"), false, true});
        return runExitCode;
      });
}

RecordingShell::~RecordingShell() {
  xcommon_detail::setShellOpener(nullptr);
  xcommon_detail::setProgramRunner(nullptr);
}

EnvFixture::EnvFixture() { clearSuiteFolders(); }

EnvFixture::~EnvFixture() { clearSuiteFolders(); }

void EnvFixture::installSystemTools() {
  for (const char* tool : {"regedit.exe", "regsvr32.exe", "msiexec.exe"}) {
    for (auto folder :
         {platform::knownfolders::Folder::System32, platform::knownfolders::Folder::SysWOW64}) {
      const QString to = QString::fromStdString(platform::knownfolders::path(folder)) + "/" + tool;
      copyReplacing(QStringLiteral(VELMORA_STANDINS_DIR "/") + tool, to);
    }
  }
}

bool EnvFixture::shipFromSuite(const QString& relative) {
  const QString from = QStringLiteral(VELMORA_SUITE_DIR "/") + relative;
  if (!QFileInfo(from).isFile()) return false;
  const QString to = appDir() + "/" + relative;
  if (!copyReplacing(from, to)) return false;
  QFile::setPermissions(to, QFileInfo(from).permissions());
  return true;
}

QString EnvFixture::onPc(const QString& windowsPath) {
  return xcommon_detail::toNativePath(windowsPath);
}

QString EnvFixture::roaming() {
  return QString::fromStdString(
      platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData));
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QTest::qWait(20);
  }
  return true;
}

}  // namespace xcommon_test
