// The repairs of the command words. Each one is judged by the item's own check afterwards, never
// by the repair's word alone: a tool that was started but failed, or an installation that did
// not take, leaves the item failed.
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QThread>
#include <functional>

#include "control_probe.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "repair/common_check.h"
#include "xcommon.h"

namespace {

// The agent's installer copies a few files and starts the agent; this bounds a hung one.
constexpr int kInstallerTimeoutMs = 120000;
// The agent that the installer started shows in the process list at once; a loaded PC may be
// slow to let it run.
constexpr int kAgentAppearsMs = 10000;

bool elevated() { return platform::machine::facts().elevated; }

// A repair that changes the machine (its hive, its system or program folders) is refused when
// the user is not elevated, as Windows would fail it half-way; a healthy item still answers
// "nothing to do". The repair's own answer counts only once the check agrees.
CHECK_RESULT settle(const QString& what, bool machineWide, const std::function<bool()>& healthy,
                    const std::function<CHECK_RESULT()>& repair) {
  if (machineWide && !elevated()) {
    if (healthy()) return CHECK_NORMAL;
    qWarning().noquote() << what + ": refused, the repair needs an elevated user";
    return CHECK_FAILED;
  }
  const CHECK_RESULT result = repair();
  if (result != CHECK_NORMAL && result != CHECK_REPAIRED) return result;
  if (healthy()) return result;
  qWarning().noquote() << what + ": still not in order after the repair";
  return CHECK_FAILED;
}

bool agentRuns() { return XCommon::CheckLocalNewServerEx() == CHECK_NORMAL; }

bool agentAppears() {
  QDeadlineTimer deadline(kAgentAppearsMs);
  while (!agentRuns()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  return true;
}

}  // namespace

CHECK_RESULT CommonCheck::RepairDriver(t_driver_info* driver) {
  if (!m_driverMod) {
    qWarning() << "CheckDriver----m_driverMod=Null, CheckFail";
    return CHECK_FAILED;
  }
  const t_driver_info entry = *driver;
  return settle(
      "RepairDriver " + entry.vidpid, true,
      [&] { return m_driverMod->CheckDriver(entry) == CHECK_NORMAL; },
      [&] { return m_driverMod->RepairDriver(entry); });
}

CHECK_RESULT CommonCheck::RepairIeSetting(t_ie_settings* setting) {
  if (!m_sysCheckMod) {
    qWarning() << "RepairIeSetting error....";
    return CHECK_FAILED;
  }
  // Most settings are the user's own; one of the machine's keys needs an elevated user.
  const bool machineWide = setting->key.compare("HKEY_LOCAL_MACHINE", Qt::CaseInsensitive) == 0;
  return settle(
      "RepairIeSetting " + setting->id, machineWide,
      [&] { return m_sysCheckMod->CheckIeSetting(setting) == CHECK_NORMAL; },
      [&] { return m_sysCheckMod->RepairIeSetting(setting); });
}

CHECK_RESULT CommonCheck::RepairTrustSite(t_trust_site* site) {
  if (!m_sysCheckMod) {
    qWarning() << "RepairTrustSite error....";
    return CHECK_FAILED;
  }
  return settle(
      "RepairTrustSite " + site->id, false,
      [&] { return m_sysCheckMod->CheckTrustSite(site) == CHECK_NORMAL; },
      [&] { return m_sysCheckMod->RepairTrustSite(site); });
}

CHECK_RESULT CommonCheck::RepairNetonex() {
  qDebug() << "RepairNetonex ---> Setup InstallSyan";
  return settle("RepairNetonex", true, repair::netonexCreates, [] {
    if (XCommon::RepairControlDll("NetONEX.dll")) {
      qDebug() << "RepairNetonex ---> RepairControlDll InstallSyan OK";
      return CHECK_REPAIRED;
    }
    qWarning() << "RepairNetonex ---> RepairControlDll InstallSyan faild";
    return CHECK_FAILED;
  });
}

int CommonCheck::runAgentInstaller() {
  if (m_installerRan) return m_installerExit;
  m_installerRan = true;
  const std::string installer = platform::paths::programDir() + "/localServer/TarnwickInstall.exe";
  if (!QFileInfo(QString::fromStdString(installer)).isFile()) {
    qWarning() << "set up Tarnwick faild-----No SetupPackage";
    return m_installerExit = -1;
  }
  qDebug().noquote() << "set up Tarnwick:" + QString::fromStdString(installer);
  m_installerExit = platform::process::runAndWait(installer, {"/S"}, "", kInstallerTimeoutMs);
  if (m_installerExit != 0)
    qWarning().noquote() << "set up Tarnwick faild, exit code " + QString::number(m_installerExit);
  return m_installerExit;
}

CHECK_RESULT CommonCheck::RepairQuenlida() {
  // The control comes with the agent's installation, which runs even while the agent does.
  return settle("RepairQuenlida", true, repair::quenlidaCreates,
                [&] { return runAgentInstaller() == 0 ? CHECK_REPAIRED : CHECK_FAILED; });
}

CHECK_RESULT CommonCheck::RepairLocalNewServer() {
  if (agentRuns()) return CHECK_NORMAL;
  // Only an installer that ran is given time to bring the agent up.
  return settle(
      "RepairLocalNewServer", true, [&] { return m_installerRan ? agentAppears() : agentRuns(); },
      [&] { return runAgentInstaller() == 0 ? CHECK_REPAIRED : CHECK_FAILED; });
}

CHECK_RESULT CommonCheck::RepairHttpsRootCert() {
  return settle(
      "RepairHttpsRootCert", true, [] { return XCommon::CheckHttpsRootCert() == CHECK_NORMAL; },
      [] { return XCommon::RepairHttpsRootCert(); });
}
