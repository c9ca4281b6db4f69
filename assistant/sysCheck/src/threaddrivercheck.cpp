#include "syscheck/threaddrivercheck.h"

#include <QDebug>
#include <QMutexLocker>
#include <string>
#include <vector>

#include "platform/usb.h"
#include "xcommon.h"

ThreadDriverCheck::ThreadDriverCheck(QObject* mainWnd, bool firstRun, QObject* parent)
    : QThread(parent), m_mainWnd(mainWnd), m_firstRun(firstRun) {
  if (!XCommon::ParseDriversXml(XCommon::GetAppDirPath() + "config\\driverCfg.xml", m_driverList))
    m_driverList.clear();
}

void ThreadDriverCheck::SetIsInstall(bool isInstall) {
  QMutexLocker lock(&m_mutex);
  m_isInstall = isInstall;
}

QStringList ThreadDriverCheck::MatchedDrivers() const {
  QMutexLocker lock(&m_mutex);
  return m_matched;
}

void ThreadDriverCheck::run() {
  QMutexLocker lock(&m_mutex);
  try {
    if (m_firstRun) {
      m_firstRun = false;
      m_matched.clear();
      // A failed listing counts as if the devices not listed were absent.
      std::vector<std::string> paths;
      platform::usb::presentInterfaces(&paths);
      for (const std::string& path : paths) {
        // An identity is matched whole and without regard to case; an empty one (a path
        // without two "#") names no driver.
        const std::string identity = platform::usb::identityOf(path);
        for (const t_driver_info& driver : m_driverList)
          if (platform::usb::identityIn(driver.vidpid.toStdString(), identity))
            m_matched.append(driver.vidpid);
      }
    }
    if (!m_matched.isEmpty() || m_isInstall) {
      qDebug() << "App is Now new Install, so Start Check";
      emit StartSilentCheck();
    }
  } catch (...) {
  }
}
