#pragma once
// What the assistant's pages and worker threads may ask of the main window that holds them. The
// window implements it; the pages keep only this pointer, so they build and test without it.
#include <QString>
#include <QStringList>
#include <QVector>

#include "module_records.h"

class QWidget;
class Calvessa;
class Dormaine;
class Estrovel;

class IMainWindowServices {
 public:
  virtual ~IMainWindowServices() = default;

  // The window itself: its signals Sig_CheckVersionResult(QString, bool) and RefreshCertList() are
  // connected by name, and it is the parent of the pages' message boxes.
  virtual QWidget* MainWidget() = 0;

  // Starts the version thread (the settings page's update button).
  virtual void StartVersionCheck() = 0;

  // Module calls for the check thread; 4 when the module did not load.
  virtual CHECK_RESULT CheckDriver(t_driver_info driver) = 0;
  virtual CHECK_RESULT CheckIeSetting(t_ie_settings* setting) = 0;

  // The vendor and product identifiers of every present USB device interface.
  virtual bool GetUsbPidVidList(QStringList& list) = 0;

  // Hands a repair command to the repair program, starting it when it does not run.
  virtual bool StartRepairCheckInfo(QString command) = 0;

  // Asks the certificate thread for a fresh list.
  virtual void DoRefreshCertList() = 0;

  // The configured token drivers, as the driver module read them at start-up (empty without it).
  virtual QVector<t_driver_info> DriverList() const = 0;

  // The main window's module objects; null when the library did not load or after quit.
  virtual Calvessa* CertModule() = 0;
  virtual Estrovel* DriverModule() = 0;
  virtual Dormaine* SysCheckModule() = 0;
};
