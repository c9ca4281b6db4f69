// The signing controls on the PC: the NetONEX product, its installation from the shipped package,
// and the repair of a control library in the system folder.
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

namespace kf = platform::knownfolders;
using xcommon_detail::toNativePath;

// regsvr32 registers a library in well under a second; this only bounds a hung one.
constexpr int kRegsvr32TimeoutMs = 60000;
constexpr int kParkingAttempts = 10;

bool existsOnPc(const QString& windowsPath) { return QFileInfo::exists(toNativePath(windowsPath)); }

// Where a 32-bit program finds system libraries: SysWOW64 on 64-bit Windows, else System32.
QString systemFolderFor32BitPrograms() {
  return QString::fromStdString(
      kf::windowsPath(XCommon::Is64BitSystem() ? kf::Folder::SysWOW64 : kf::Folder::System32));
}

QString regsvr32() {
  return QString::fromStdString(kf::windowsPath(kf::Folder::System32)) + "\\regsvr32.exe";
}

// The free parking name beside the library, freeing "_CheckTmp" when it can.
QString parkingName(const QString& target) {
  QString name = target + "_CheckTmp";
  for (int i = 0; i < kParkingAttempts; ++i) {
    const QString native = toNativePath(name);
    if (!QFileInfo::exists(native) || QFile::remove(native)) break;
    name += QString::number(i);
  }
  return name;
}

}  // namespace

bool XCommon::CheckSyan() {
  try {
    qDebug() << "Check Syan() start";
    const QString drive = xcommon_detail::systemDrive();
    qDebug().noquote() << QString::fromUtf8("bIfbits64（）") + (Is64BitSystem() ? "true" : "false");
    QString path = drive + "Program Files\\SYAN\\npNetONE";
    if (existsOnPc(path)) return true;
    path.replace("Program Files", "Program Files (x86)");
    qDebug().noquote() << path;
    if (existsOnPc(path)) return true;
    qDebug() << "sysan is uninstall";
    return false;
  } catch (...) {
    return false;
  }
}

bool XCommon::InstallSyan() {
  try {
    const QString package = GetAppDirPath() + "control\\" + "netonex.msi";
    qDebug().noquote() << "InstallSyan() Start() " + package;
    if (!QFileInfo(toNativePath(package)).isFile()) return false;
    return xOpenProcessEx(package, " /qn");
  } catch (...) {
    return false;
  }
}

bool XCommon::RepairControlDll(const QString dllName) {
  try {
    qDebug().noquote() << "Start RepairControlDll:" + dllName;
    const QString target = systemFolderFor32BitPrograms() + "\\" + dllName;
    const QString shipped = GetAppDirPath() + "control\\" + dllName;
    const QString nativeTarget = toNativePath(target);
    // Without the shipped copy a repair could only take the working library away.
    if (!QFileInfo(toNativePath(shipped)).isFile()) {
      qWarning().noquote() << "copy " + dllName +
                                  " fail. the shipped library is missing: " + shipped;
      return false;
    }
    QString parked;
    if (QFileInfo::exists(nativeTarget)) {
      const QString park = parkingName(target);
      const bool renamed = QFile::rename(nativeTarget, toNativePath(park));
      qDebug().noquote() << dllName + " has rename " + (renamed ? "1" : "0") + " now start Copy";
      if (renamed) parked = park;
    } else {
      qDebug().noquote() << dllName + " is not exist, start Copy";
    }
    QFile source(toNativePath(shipped));
    // The copy overwrites a library that could not be parked.
    if (QFileInfo::exists(nativeTarget)) QFile::remove(nativeTarget);
    if (!source.copy(nativeTarget)) {
      qWarning().noquote() << "copy " + dllName + " fail. last error" + source.errorString();
      // The PC keeps the library it had.
      if (!parked.isEmpty()) QFile::rename(toNativePath(parked), nativeTarget);
      return false;
    }
    qDebug().noquote() << dllName + " copy OK";
    // Each registration is waited for, so the unregistration is done before the registration
    // starts, and the answer tells whether the control is usable.
    xcommon_detail::runProgram(regsvr32(), {target, "/u", "/s"}, kRegsvr32TimeoutMs);
    const int rc = xcommon_detail::runProgram(regsvr32(), {target, "/s"}, kRegsvr32TimeoutMs);
    if (rc != 0) {
      qWarning().noquote() << "regsvr32 " + target + " faild, exit code " + QString::number(rc);
      // A copy that does not register must not take the place of the library the PC had: the
      // old one comes back and is registered again, since unregistering the copy took its
      // classes away.
      QFile::remove(nativeTarget);
      if (!parked.isEmpty()) {
        if (QFile::rename(toNativePath(parked), nativeTarget))
          xcommon_detail::runProgram(regsvr32(), {target, "/s"}, kRegsvr32TimeoutMs);
        else
          qCritical().noquote() << "the old " + dllName + " is left at " + parked;
      }
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}
