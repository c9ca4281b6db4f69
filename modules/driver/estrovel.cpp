// The driver module: the token drivers of driverCfg.xml. A driver counts as installed when its
// setup's uninstall entry, its program file and its CSP's token library are there; the module
// starts the vendor's setup and uninstaller and, for the repair, waits for the setup it started.
#include <QDebug>
#include <new>

#include "velmora_modules.h"
#include "xcommon.h"

namespace {

// How long the repair waits for a driver setup it started. The vendors' setups copy a few files
// and register their provider; this bounds a setup that hangs (the repair program answers the
// assistant only afterwards) while leaving a slow one the time it needs.
constexpr int kSetupWaitMs = 120000;

// A setup is a file of the suite's own driver folder: a name that reaches into another folder
// ("..\x.exe", "C:\x.exe", "sub/x.exe") is refused, whatever the configuration says.
bool isPlainFileName(const QString& name) {
  return !name.isEmpty() && !name.contains('\\') && !name.contains('/') && !name.contains(':') &&
         !name.contains("..");
}

// Starts the driver's setup with its silent parameters; `pid` gets its process.
bool startSetup(const t_driver_info& driver, int& pid) {
  pid = 0;
  if (!isPlainFileName(driver.setupExe)) {
    qWarning().noquote() << "DriverInstall()---->setupExe refused: " + driver.setupExe;
    return false;
  }
  return XCommon::xStartProcess(XCommon::GetAppDirPath() + "driver\\" + driver.setupExe,
                                driver.quiteCmd, pid);
}

}  // namespace

Estrovel::Estrovel() = default;
Estrovel::Estrovel(const Estrovel& other) = default;
Estrovel& Estrovel::operator=(const Estrovel& other) = default;
Estrovel::~Estrovel() = default;

t_driver_info* Estrovel::GetCurrentDriverInfo(QString vidpid) {
  // An empty id names no token, and an entry without one serves none.
  if (vidpid.isEmpty()) return nullptr;
  for (t_driver_info& driver : m_driverList)
    if (!driver.vidpid.isEmpty() && driver.vidpid.compare(vidpid, Qt::CaseInsensitive) == 0)
      return &driver;
  return nullptr;
}

bool Estrovel::GetDriverCfgList(QVector<t_driver_info>& list) {
  try {
    m_driverList.clear();
    if (!XCommon::ParseDriversXml(XCommon::GetAppDirPath() + "config\\" + "driverCfg.xml",
                                  m_driverList))
      return false;
    for (const t_driver_info& driver : m_driverList) list.append(driver);
    return true;
  } catch (...) {
    return false;
  }
}

bool Estrovel::CheckDriver(QString vidpid) {
  try {
    qDebug().noquote() << "CheckDriver---->strPidVid=" + vidpid;
    const t_driver_info* driver = GetCurrentDriverInfo(vidpid);
    if (!driver) return false;
    if (!XCommon::QuerySoftIsInstall(driver->uninstallKey)) {
      qDebug().noquote() << "CheckDriver QuerySoftIsInstall:" + driver->uninstallKey +
                                " is not exist;";
      return false;
    }
    if (!XCommon::CheckDriverInstallPath(driver->InstallPath)) {
      qDebug().noquote() << "CheckDriver CheckDriverInstallPath:" + driver->InstallPath +
                                " is not exist;";
      return false;
    }
    if (!XCommon::CheckDriverSKFDllIsExist(driver->cspName)) {
      qDebug() << "CheckDriverSKFDllIsExist: false";
      return false;
    }
    // Registry entries outlive a token library that was deleted; without it no token opens.
    if (!XCommon::CheckDriverSKFLibraryFile(*driver)) {
      qDebug() << "CheckDriverSKFLibraryFile: false";
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

CHECK_RESULT Estrovel::CheckDriver(t_driver_info driver) {
  try {
    qDebug() << "CheckDriver() ---->Start()";
    if (!CheckDriver(driver.vidpid)) return CHECK_NEED_REPAIR;
    qDebug() << "CheckDriver() ---->is already install";
    return XCommon::CheckSKFImagePathEx(driver);
  } catch (...) {
    return CHECK_FAILED;
  }
}

bool Estrovel::DriverInstall(QString vidpid) {
  try {
    qDebug().noquote() << "DriverInstall()---->Start Install Driver:" + vidpid;
    const t_driver_info* driver = GetCurrentDriverInfo(vidpid);
    if (!driver) return false;
    int pid = 0;
    return startSetup(*driver, pid);
  } catch (...) {
    return false;
  }
}

bool Estrovel::DriverUnInstall(QString vidpid) {
  try {
    qDebug().noquote() << "DriverUnInstall()--------->strPidVid =" + vidpid;
    const t_driver_info* driver = GetCurrentDriverInfo(vidpid);
    if (!driver) return false;
    QString command;
    if (!XCommon::GetSoftUnInstallPath(driver->uninstallKey, command)) {
      qDebug() << "DriverUnInstall()--------->GetSoftUnInstallPath = faild";
      return false;
    }
    qDebug().noquote() << "DriverUnInstall()--------->GetSoftUnInstallPath = ok, path=" + command;
    // The entry is a command line: the quoted program and its own arguments, to which the
    // driver's silent parameters are added.
    QString program, arguments;
    XCommon::SplitCommandLine(command, program, arguments);
    if (program.isEmpty()) return false;
    const QString params =
        arguments.isEmpty() ? driver->quiteCmd : arguments + " " + driver->quiteCmd;
    return XCommon::xOpenProcessEx(program, params.trimmed());
  } catch (...) {
    return false;
  }
}

CHECK_RESULT Estrovel::CheckAndRepair(int index) {
  try {
    if (index < 0 || index >= m_driverList.size()) return CHECK_FAILED;
    const t_driver_info driver = m_driverList[index];
    if (CheckDriver(driver.vidpid)) return XCommon::CheckSKFImagePath(driver.cspName);
    // Nothing is repaired when the setup cannot even be started.
    if (!DriverInstall(driver.vidpid)) return CHECK_FAILED;
    XCommon::CheckSKFImagePath(driver.cspName);
    return CHECK_REPAIRED;
  } catch (...) {
    return CHECK_FAILED;
  }
}

bool Estrovel::CheckAndRepair() {
  try {
    bool started = true;
    const QVector<t_driver_info> drivers = m_driverList;
    for (const t_driver_info& driver : drivers) {
      if (!CheckDriver(driver.vidpid) && !DriverInstall(driver.vidpid)) started = false;
      XCommon::CheckSKFImagePath(driver.cspName);
    }
    return started;
  } catch (...) {
    return false;
  }
}

CHECK_RESULT Estrovel::RepairDriver(t_driver_info driver) {
  try {
    bool installedNow = false;
    if (!CheckDriver(driver.vidpid)) {
      qDebug().noquote() << "DriverInstall()---->Start Install Driver:" + driver.vidpid;
      const t_driver_info* entry = GetCurrentDriverInfo(driver.vidpid);
      int pid = 0;
      if (!entry || !startSetup(*entry, pid)) {
        qWarning().noquote() << "RepairDriver: the setup of " + driver.vidpid +
                                    " could not be started";
        return CHECK_FAILED;
      }
      // The setup's own process, however long it takes up to the bound; a search by name could
      // miss one that has not shown yet, or find another program of that name.
      if (!XCommon::xWaitForProcess(pid, kSetupWaitMs))
        qWarning().noquote() << "RepairDriver: the setup " + entry->setupExe + " still runs";
      // Repaired only when the driver is there now.
      if (!CheckDriver(driver.vidpid)) {
        qWarning().noquote() << "RepairDriver: " + driver.vidpid + " is not installed";
        return CHECK_FAILED;
      }
      installedNow = true;
    }
    const CHECK_RESULT path = XCommon::CheckAndRepairSKFPath(driver);
    if (path == CHECK_FAILED) return CHECK_FAILED;
    return path == CHECK_NORMAL && !installedNow ? CHECK_NORMAL : CHECK_REPAIRED;
  } catch (...) {
    return CHECK_NEED_REPAIR;
  }
}

extern "C" __attribute__((visibility("default"))) Estrovel* getDllObject() {
  try {
    return new (std::nothrow) Estrovel();
  } catch (...) {
    return nullptr;
  }
}
