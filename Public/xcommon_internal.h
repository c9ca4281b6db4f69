#pragma once
// Helpers shared by the XCommon source files; not part of the library's interface.
#include <QDateTime>
#include <QString>
#include <functional>
#include <type_traits>
#include <utility>

namespace xcommon_detail {

// The file of this machine that a Windows path of the suite names. Backslashes count as separators
// in every form, the absolute Linux program folder of GetAppDirPath() included.
QString toNativePath(const QString& windowsPath);

// The parameter text handed to regsvr32.exe; the path is quoted so that a folder with blanks
// ("C:\Program Files\...") reaches the tool as one argument.
QString regsvr32Params(const QString& dllPath, bool unregister);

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

}  // namespace xcommon_detail
