#pragma once
// Helpers shared by the XCommon source files; not part of the library's interface.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <type_traits>
#include <utility>

#include "xtypes.h"

namespace xcommon_detail {

// The file of this machine that a Windows path of the suite names. Backslashes count as separators
// in every form, the absolute Linux program folder of GetAppDirPath() included.
QString toNativePath(const QString& windowsPath);

// The parameter text handed to regsvr32.exe; the path is quoted so that a folder with blanks
// ("C:\Program Files\...") reaches the tool as one argument.
QString regsvr32Params(const QString& dllPath, bool unregister);

// What the programs accept of an XML or JSON document from outside (a list a user can edit, an
// update manifest, a server's answer): at most 4 MiB, with elements, objects or arrays nested at
// most 256 deep. Anything past that is refused as a malformed document would be.
constexpr qint64 kOutsideMaxBytes = 4 * 1024 * 1024;
constexpr int kOutsideMaxDepth = 256;
bool withinOutsideSize(qint64 bytes);
// False also for XML that is not well-formed.
bool xmlWithinLimits(const QByteArray& xml);
bool jsonWithinLimits(const QByteArray& json);

// The frame of every function of the library: none throws to its caller. An exception of Qt, the
// platform layer or the library itself gives `failure` (a value, or a function that makes it).
template <class Failure, class Body>
auto guard(Failure&& failure, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    if constexpr (std::is_invocable_v<Failure&>)
      return failure();
    else
      return std::forward<Failure>(failure);
  }
}

template <class Body>
void guard(Body&& body) {
  try {
    body();
  } catch (...) {
  }
}
// The clock of the update file operations' backup names; tests set their own (an empty function
// gives back the local time).
void setClock(std::function<QDateTime()> clock);

// The backup name of a path: the path followed directly by the time as "yyyy_MM_dd_hhmmss_zzz".
QString backupName(const QString& path);

// ---- Starting programs for the environment checks and repairs ----

struct Started {
  bool ok = false;
  int pid = 0;     // 0 when the program cannot be followed (a document, a recorder)
  long error = 0;  // Win32 error code when !ok
};

// ShellExecute "open": every program XCommon starts goes through here. Tests put a recorder in
// place of the shell (an empty function gives it back).
using ShellOpener = std::function<Started(const QString& file, const QString& params, bool hidden)>;
void setShellOpener(ShellOpener opener);
Started shellOpen(const QString& file, const QString& params, bool hidden);

// Starts a program and waits for its exit code (-1 when it could not be started or had not
// ended in `timeoutMs`); used where a check must know the outcome. Replaceable like the shell.
using ProgramRunner =
    std::function<int(const QString& program, const QStringList& args, int timeoutMs)>;
void setProgramRunner(ProgramRunner runner);
int runProgram(const QString& program, const QStringList& args, int timeoutMs);

// Waits until a program that the shell started has ended; false when it still runs after
// `timeoutMs`. A pid of 0 counts as ended.
bool waitForProgram(int pid, int timeoutMs);

// The system drive as Windows names it: the first three characters of the Windows folder ("C:").
QString systemDrive();

// A check's or repair's answer when something inside it threw: it could not tell.
template <typename F>
CHECK_RESULT guardedCheck(F&& body) {
  try {
    return body();
  } catch (...) {
    return CHECK_FAILED;
  }
}

}  // namespace xcommon_detail
