#pragma once
// What the tests of the driver module share: the suite's driver folder beside the test program,
// as the installation has it beside the assistant, the module loaded as its users load it, and
// the wait for the setups and uninstallers that the module starts without waiting for them.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThread>
#include <QVector>
#include <memory>
#include <string>

#include "loadclass.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "velmora_modules.h"

namespace driver_folder {

inline QString appDir() { return QString::fromStdString(platform::paths::programDir()); }

// Copies the vendors' setups and their packages of the suite's driver folder beside the program;
// false when a file could not be copied.
inline bool copyFromSuite() {
  QDir(appDir() + "/driver").removeRecursively();
  const QString from = QStringLiteral(VELMORA_SUITE_DIR "/driver");
  QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    const QString to = appDir() + "/driver/" + QDir(from).relativeFilePath(file);
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (!QFile::copy(file, to)) return false;
    QFile::setPermissions(to, QFile(file).permissions());
  }
  return QFile::exists(appDir() + "/driver/VelmoraRsaTokenSetup.exe");
}

// The suite's driver module loaded by a host of its own, with the driver list read, as the
// assistant and the repair program use it; null when either fails. `host` keeps the library.
inline Estrovel* loadModule(std::unique_ptr<LoadClass>& host) {
  host = std::make_unique<LoadClass>();
  if (!host->LoadDriverModule(QStringLiteral(VELMORA_SUITE_DIR "/Estrovel.dll"))) return nullptr;
  QVector<t_driver_info> list;
  if (!host->m_driverModule->GetDriverCfgList(list)) return nullptr;
  return host->m_driverModule;
}

// Programs of this test: the setups in its driver folder and the uninstallers they put on its PC
// (other tests may run programs of the same names at the same time).
inline bool oursRun() {
  const std::string driver = (appDir() + "/driver/").toStdString();
  const std::string root = platform::machine::root() + "/";
  for (const platform::process::Entry& e : platform::process::list())
    if ((e.exePath.rfind(driver, 0) == 0 || e.exePath.rfind(root, 0) == 0) &&
        platform::process::isAlive(e.pid))
      return true;
  return false;
}

// Waits until none of them runs any more; false when one still runs after a minute.
inline bool waitForOurPrograms() {
  QElapsedTimer timer;
  timer.start();
  while (oursRun()) {
    if (timer.elapsed() > 60000) return false;
    QThread::msleep(20);
  }
  return true;
}

}  // namespace driver_folder
