// Starting programs as the shell's "open" verb does, and finding and stopping them by the file
// name of their program.
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <cstring>

#include "platform/process.h"
#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

constexpr int kPathBufferBytes = 260;

QString withoutQuotes(QString path) { return path.remove('"'); }

bool fileExists(const QString& path) {
  return QFileInfo(xcommon_detail::toNativePath(path)).isFile();
}

// The shell's answer is what tells a started program from one that could not be started at all
// (no such program, not executable): the callers must not take the latter for a start.
bool shellOpen(const QString& file, const QString& params, bool hidden) {
  const xcommon_detail::Started r = xcommon_detail::shellOpen(file, params, hidden);
  if (!r.ok)
    qWarning().noquote() << "ShellExecute faild: " + file + " error=" + QString::number(r.error);
  return r.ok;
}

int findFirst(const QString& name) {
  if (name.isEmpty()) return 0;
  return platform::process::findByName(name.toStdString());
}

}  // namespace

namespace xcommon_detail {

QString regsvr32Params(const QString& dllPath, bool unregister) {
  return "\"" + withoutQuotes(dllPath) + "\"" + (unregister ? " /u /s" : " /s");
}

}  // namespace xcommon_detail

bool XCommon::xOpenProcess(const QString& file, bool silent) {
  return xcommon_detail::guard(false, [&]() -> bool {
    qDebug().noquote() << "Open Process:" + file;
    return silent ? shellOpen(file, " /s", true) : shellOpen(file, QString(), false);
  });
}

bool XCommon::xOpenProcessEx(QString file, QString params) {
  int pid = 0;
  return xStartProcess(file, params, pid);
}

bool XCommon::xStartProcess(QString file, QString params, int& pid) {
  return xcommon_detail::guard(false, [&]() -> bool {
    pid = 0;
    qDebug().noquote() << "xxOpenProcessEx()------> " + file + " " + params;
    file = withoutQuotes(file);
    if (!fileExists(file)) {
      qWarning() << "xxOpenProcessEx()------> faild  file no exist";
      return false;
    }
    const xcommon_detail::Started r = xcommon_detail::shellOpen(file, params, true);
    if (!r.ok) {
      qWarning().noquote() << "ShellExecute faild: " + file + " error=" + QString::number(r.error);
      return false;
    }
    pid = r.pid;
    return true;
  });
}

bool XCommon::xWaitForProcess(int pid, int timeoutMs) {
  return xcommon_detail::guard(
      false, [&]() -> bool { return xcommon_detail::waitForProgram(pid, timeoutMs); });
}

bool XCommon::xOpenProcessEx(QString processName, QString file, QString params) {
  return xcommon_detail::guard(false, [&]() -> bool {
    if (!xOpenProcessEx(file, params)) return false;
    QString pid;
    if (xFindProcess(processName, pid)) return true;
    qWarning().noquote() << processName + " openProcessEx faild";
    return false;
  });
}

bool XCommon::xOpenProcessExIsHide(QString processName, QString file, bool hide) {
  return xcommon_detail::guard(false, [&]() -> bool {
    qDebug().noquote() << "xOpenProcessExIsHide()------> " + file;
    file = withoutQuotes(file);
    if (!fileExists(file)) {
      qWarning() << "xxOpenProcessEx()------> faild  file no exist";
      return false;
    }
    if (!shellOpen(file, QString(), hide)) return false;
    QString pid;
    if (xFindProcess(processName, pid)) return true;
    qWarning().noquote() << processName + " openProcessEx faild";
    return false;
  });
}

bool XCommon::RegisterDll(QString dllPath) {
  return xcommon_detail::guard(false, [&]() -> bool {
    return shellOpen("regsvr32.exe", xcommon_detail::regsvr32Params(dllPath, false), true);
  });
}

bool XCommon::UnRegisterDll(QString dllPath) {
  return xcommon_detail::guard(false, [&]() -> bool {
    return shellOpen("regsvr32.exe", xcommon_detail::regsvr32Params(dllPath, true), true);
  });
}

void XCommon::OpenUrl(QString url) {
  xcommon_detail::guard([&] { QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)); });
}

bool XCommon::xFindProcess(const QString& name, QString& pid) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const int found = findFirst(name);
    if (found <= 0) return false;
    pid = QString::number(found);
    return true;
  });
}

bool XCommon::FindProcessByName(QString name) {
  return xcommon_detail::guard(false, [&]() -> bool { return findFirst(name) > 0; });
}

bool XCommon::xKillProcess(QString name) {
  return xcommon_detail::guard(false, [&]() -> bool {
    QString pid;
    if (!xFindProcess(name, pid)) return false;
    return platform::process::terminate(pid.toInt());
  });
}

bool XCommon::QStringToChar(QString text, char* buffer) {
  return xcommon_detail::guard(false, [&]() -> bool {
    if (text.isEmpty() || !buffer) return false;
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() + 1 > kPathBufferBytes) return false;
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return true;
  });
}
