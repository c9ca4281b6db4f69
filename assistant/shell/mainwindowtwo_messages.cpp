// The main window's native messages: USB devices plugged in and pulled out, the second start's
// signal, and the repair program's answers.
#include <QDebug>
#include <QFileInfo>
#include <vector>

#include "mainwindowtwo.h"
#include "native_events.h"
#include "platform/paths.h"
#include "platform/usb.h"
#include "platform/winmsg.h"
#include "syscheck/achecing.h"

namespace {

constexpr char kRepairExe[] = "VelmoraCheck.exe";

// A configured vidpid names the device's identity as a whole id, without regard to case; an
// empty text on either side names nothing.
bool DriverNames(const t_driver_info& driver, const QString& identity) {
  return platform::usb::identityIn(driver.vidpid.toStdString(), identity.toStdString());
}

// The repair program's answers come only from the suite's own repair program.
bool FromRepairProgram(const platform::winmsg::Sender& sender) {
  return platform::winmsg::senderFromFolder(sender, platform::paths::programDir()) &&
         QFileInfo(QString::fromStdString(sender.exe)).fileName() == kRepairExe;
}

}  // namespace

bool MainWindowTwo::RegisterUsbNotify() {
  m_usbNotifier = new UsbNotifier(this);
  connect(m_usbNotifier, &UsbNotifier::deviceArrived, this,
          [this](const QString& path) { DeviceChange(kDeviceArrival, path); });
  connect(m_usbNotifier, &UsbNotifier::deviceRemoved, this,
          [this](const QString& path) { DeviceChange(kDeviceRemoveComplete, path); });
  return m_usbNotifier->start();
}

void MainWindowTwo::GetKeyPidVid(QString devicePath, QString& pidVid) {
  pidVid = QString::fromStdString(platform::usb::identityOf(devicePath.toStdString()));
}

bool MainWindowTwo::DeviceChange(unsigned event, const QString& devicePath) {
  if (event == kDeviceArrival) {
    qDebug() << "Reserive USB Key Insert------";
    qDebug() << "Key PidVid Info--->" << devicePath;
    QString identity;
    GetKeyPidVid(devicePath, identity);
    if (identity.isEmpty()) {
      qDebug() << "pidvid is null";
      return true;
    }
    qDebug() << "##############Check Key Insert Key PidVid =" << identity;
    bool match = false;
    for (const t_driver_info& driver : m_driverList) match = match || DriverNames(driver, identity);
    if (match) {
      qDebug() << "need Check;";
      StartInstKeyCheck();
    } else {
      qDebug() << "not need Check";
    }
    return true;
  }
  if (event == kDeviceRemoveComplete) {
    qDebug() << "DBT_DEVICEREMOVECOMPLETE";
    QString identity;
    GetKeyPidVid(devicePath, identity);
    if (identity.isEmpty()) return true;
    qDebug() << "##############Check Key Insert Key PidVid =" << identity;
    for (const t_driver_info& driver : m_driverList) {
      if (DriverNames(driver, identity)) {
        emit RefreshCertList();
        break;
      }
    }
    return true;
  }
  return true;
}

bool MainWindowTwo::winEvent(const platform::winmsg::Message& message, int64_t* result) {
  *result = 0;
  switch (message.msg) {
    case platform::winmsg::kWmSecondStart:
      qDebug() << "resiever  WM_USER +100";
      showWidget();
      return true;
    case kWmClose:
      close();
      return true;
    case platform::winmsg::kWmCopyData: {
      // Only the repair program, and only while a repair run waits for its answers, may speak
      // to the check page.
      if (!FromRepairProgram(message.sender) || !m_checkingDlg->RepairWaiting()) {
        qWarning() << "WM_COPYDATA refused: from" << QString::fromStdString(message.sender.exe)
                   << "pid" << message.sender.pid;
        return true;
      }
      // Exactly the bytes sent, no terminating zero looked for; the repair protocol's texts are
      // UTF-8.
      m_checkingDlg->RepairResult(
          QString::fromUtf8(message.data.data(), static_cast<int>(message.data.size())));
      return true;
    }
    default:
      return false;
  }
}

bool MainWindowTwo::GetUsbPidVidList(QStringList& list) {
  std::vector<std::string> paths;
  if (!platform::usb::presentInterfaces(&paths)) return false;
  for (const std::string& path : paths)
    list.append(QString::fromStdString(platform::usb::identityOf(path)));
  return true;
}
