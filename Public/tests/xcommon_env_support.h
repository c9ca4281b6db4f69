#pragma once
// Fixtures of the environment check tests: a recording shell, the suite's tools installed where a
// PC has them, and the files that the checks read beside the running program.
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

#include "xcommon_internal.h"
#include "xcommon_test_support.h"

namespace xcommon_test {

// One request to the shell or one program run, as the library made it.
struct Launch {
  QString file;
  QString params;  // shell: the parameter text; run: the arguments joined by "|"
  bool hidden = false;
  bool waited = false;  // a run that the library waited for
};

// Stands in for the shell and the program runner while it lives: records every start and
// answers it as started (shell) or with `runExitCode` (run), starting nothing.
class RecordingShell {
 public:
  RecordingShell();
  ~RecordingShell();
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;

  const QVector<Launch>& launches() const { return *launches_; }
  void clear() { launches_->clear(); }
  int runExitCode = 0;

 private:
  std::shared_ptr<QVector<Launch>> launches_ = std::make_shared<QVector<Launch>>();
};

// The environment fixture: the base fixture plus the folders of the suite that the checks use
// beside the running program (emptied before and after), and helpers to lay out the PC.
class EnvFixture : public Fixture {
 public:
  EnvFixture();
  ~EnvFixture();

  // Copies the system tools of the stand-ins (regedit.exe, regsvr32.exe, msiexec.exe) into the
  // PC's system folders.
  void installSystemTools();
  // Copies a file of the built suite (a relative path such as "control/NetONEX.dll") to the
  // same place beside the running program; false when it is not built.
  static bool shipFromSuite(const QString& relative);
  // The native path of a Windows path of the PC.
  static QString onPc(const QString& windowsPath);
  // The roaming application-data folder (native).
  static QString roaming();
};

// Waits until `done` holds, at most `timeoutMs`, processing events meanwhile.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

}  // namespace xcommon_test
