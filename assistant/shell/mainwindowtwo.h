#pragma once
// The assistant's main window: the title bar with its tabs, the stack of pages and the bottom
// bar on a frameless shadowed window. It owns the module host, the tray icon and the worker
// threads, reacts to tokens being plugged in and pulled out, to a second start and to the repair
// program's answers, and shuts the program down in order.
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVector>
#include <cstdint>
#include <memory>

#include "assistant/main_window_services.h"
#include "rectshadowset.h"
#include "velmora_modules.h"
#include "xtypes.h"

namespace platform::winmsg {
struct Message;
}

class ACertInfoDlg;
class AChecing;
class ASysCheckDlg;
class AboutViewDlg;
class BCertInfoDlg;
class BottomDlg;
class LoadClass;
class MainMenu;
class NativeWindow;
class NewsDlg;
class NewsNoticeDlg;
class QStackedWidget;
class ServiceDlg;
class SettingTopDlg;
class ThreadDriverCheck;
class ThreadGetCert;
class ThreadGetMsg;
class ThreadGetNewVersion;
class ThreadReportInstall;
class ThreadSendRepairMsg;
class TitleClass;
class TraySystem;
class UsbNotifier;

class MainWindowTwo : public RectShadowSet, public IMainWindowServices {
  Q_OBJECT

 public:
  // The device events that the window handles (WM_DEVICECHANGE's event codes).
  static constexpr unsigned kDeviceArrival = 0x8000;
  static constexpr unsigned kDeviceRemoveComplete = 0x8004;
  // A window message that closes the window (which only hides it).
  static constexpr uint32_t kWmClose = 0x10;

  explicit MainWindowTwo(bool isInstall, QWidget* parent = nullptr);
  ~MainWindowTwo() override;

  // The window title: APP_NAME of the client configuration, or "证书助手" without one.
  static QString WindowTitle(const t_client_cfg& cfg);

  void OnInitLoad();
  void StartVersionCheck() override;
  // The machine id: read from where it is kept, or made, stored and reported when none valid is
  // stored. True unless an exception ended it.
  bool LoadMachineUuid(QString& id);
  QString MakeMachineUuid();
  void StartReportInstall(QString id);

  // IMainWindowServices.
  QWidget* MainWidget() override { return this; }
  CHECK_RESULT CheckDriver(t_driver_info driver) override;
  CHECK_RESULT CheckIeSetting(t_ie_settings* setting) override;
  bool GetUsbPidVidList(QStringList& list) override;
  QVector<t_driver_info> DriverList() const override { return m_driverList; }
  Calvessa* CertModule() override { return m_certModule; }
  Estrovel* DriverModule() override { return m_driverModule; }
  Dormaine* SysCheckModule() override { return m_sysCheckModule; }

  bool RegisterUsbNotify();
  void GetKeyPidVid(QString devicePath, QString& pidVid);
  // The native message handling: a device event of the USB class (arrival or removal) with its
  // interface path, and a message to the window found by its title. True when handled.
  bool DeviceChange(unsigned event, const QString& devicePath);
  bool winEvent(const platform::winmsg::Message& message, int64_t* result);

  // What the window shows and holds, for those who look at it.
  QStackedWidget* PageStack() const { return m_stack; }
  TitleClass* Title() const { return m_title; }
  TraySystem* Tray() const { return m_traySytem; }
  MainMenu* Menu() const { return m_menu; }
  ASysCheckDlg* SysCheckPage() const { return m_sysCheckDlg; }
  ACertInfoDlg* NoTokenPage() const { return m_aCertDlg; }
  NewsDlg* NewsPage() const { return m_newsDlg; }
  ServiceDlg* ServicePage() const { return m_serviceDlg; }
  AChecing* CheckPage() const { return m_checkingDlg; }
  SettingTopDlg* SettingPage() const { return m_settingDlg; }
  AboutViewDlg* AboutPage() const { return m_aboutDlg; }
  BCertInfoDlg* CertPage() const { return m_bCertDlg; }
  NewsNoticeDlg* NoticePopup() const { return m_newsNoticeDlg; }
  ThreadGetCert* CertThread() const { return m_tdGetCert; }
  ThreadSendRepairMsg* RepairMessageThread() const { return m_tdSendRepairMsg; }
  const QVector<t_cert_info>& CertList() const { return m_certList; }
  int CurrentPage() const { return m_currentPage; }
  bool CheckStarted() const { return m_checkStarted; }
  bool HasCert() const { return m_hasCert; }
  bool IsInstall() const { return m_isInstall; }
  const QString& MachineUuid() const { return m_machineUuid; }
  ThreadGetNewVersion* VersionThread() const { return m_tdGetNewVersion; }
  ThreadReportInstall* ReportThread() const { return m_tdReportInstall; }
  // The record of the version last offered, as it arrived with the offer.
  const t_version_info_new& VersionInfo() const { return m_versionInfo; }

 signals:
  void RefreshCertList();
  void QuitApp();
  void Sig_CheckVersionResult(QString msg, bool result);

 public slots:
  void turnPage(int current_page);
  void StartSysCheck();
  void StartInstKeyCheck();
  void StartSilentCheck();
  void DoRefreshCertList() override;
  void ReciveList();
  void ShowMainManu();
  void ShowSettingDlg();
  void showWidget();
  void ShowAboutDlg();
  void CloseApp();
  void iconIsActived(QSystemTrayIcon::ActivationReason reason);
  void ShowNewsNoticeDlgTest();
  void ShowNewNoticeUrl(QString strUlr);
  bool StartRepairCheckInfo(QString strCommond) override;
  void OpreatorGetNewVersion(bool isForced);
  void StartDoOpreateUpdate(bool isNowUpdate);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowCheckPage();
  void OpenWindowEndpoint();
  bool StopThread(QThread* thread, const char* name);

  std::unique_ptr<LoadClass> m_loadClass;
  Calvessa* m_certModule = nullptr;
  Estrovel* m_driverModule = nullptr;
  Dormaine* m_sysCheckModule = nullptr;
  ThreadGetCert* m_tdGetCert = nullptr;
  QVector<t_cert_info> m_certList;
  ThreadDriverCheck* m_tdDriverCheck = nullptr;
  QVector<t_driver_info> m_driverList;
  ThreadGetMsg* m_tdGetMsg = nullptr;
  QVector<t_msg_info> m_msgList;
  NewsNoticeDlg* m_newsNoticeDlg = nullptr;
  ThreadGetNewVersion* m_tdGetNewVersion = nullptr;
  t_version_info_new m_versionInfo;
  QStackedWidget* m_stack = nullptr;
  TitleClass* m_title = nullptr;
  ASysCheckDlg* m_sysCheckDlg = nullptr;
  ACertInfoDlg* m_aCertDlg = nullptr;
  NewsDlg* m_newsDlg = nullptr;
  AChecing* m_checkingDlg = nullptr;
  ServiceDlg* m_serviceDlg = nullptr;
  AboutViewDlg* m_aboutDlg = nullptr;
  BCertInfoDlg* m_bCertDlg = nullptr;
  SettingTopDlg* m_settingDlg = nullptr;
  BottomDlg* m_bottomDlg = nullptr;
  MainMenu* m_menu = nullptr;
  TraySystem* m_traySytem = nullptr;
  bool m_checkStarted = false;
  bool m_hasCert = false;
  int m_currentPage = 0;
  bool m_isInstall = false;
  ThreadReportInstall* m_tdReportInstall = nullptr;
  bool m_closing = false;
  bool m_painted = false;
  t_client_cfg m_clientCfg;
  t_server_info m_serverInfo;
  QString m_version;
  QString m_machineUuid;
  ThreadSendRepairMsg* m_tdSendRepairMsg = nullptr;
  NativeWindow* m_nativeWindow = nullptr;
  UsbNotifier* m_usbNotifier = nullptr;
};
