/*
 * Builds the assistant's main window and ties its pages, tray icon, modules and worker threads
 * together. The constructor sets up the pages first; OnInitLoad then loads the modules, hands them
 * to the pages and starts the threads, whose signals come back to the window's slots. Those slots
 * keep the certificate list, the notices and the current page, and choose what the stack shows.
 * Closing the window only hides it. CloseApp is the way out: it stops the threads before the
 * modules they call are dropped, then ends the event loop.
 */
#include "mainwindowtwo.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QMutexLocker>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "bottomdlg.h"
#include "loadclass.h"
#include "mainmenu.h"
#include "maintenance/repair_protocol.h"
#include "native_events.h"
#include "pages/aboutviewdlg.h"
#include "pages/newsdlg.h"
#include "pages/newsnoticedlg.h"
#include "pages/servicedlg.h"
#include "pages/settingtopdlg.h"
#include "pages/threadgetmsg.h"
#include "placeholders/acertinfodlg.h"
#include "placeholders/achecing.h"
#include "placeholders/asyscheckdlg.h"
#include "placeholders/bcertinfodlg.h"
#include "placeholders/threaddrivercheck.h"
#include "placeholders/threadgetcert.h"
#include "placeholders/threadsendrepairmsg.h"
#include "shellglobals.h"
#include "titleclass.h"
#include "traysystem.h"
#include "update/machineid.h"
#include "update/threadgetnewversion.h"
#include "update/threadreportinstall.h"
#include "update/updatetipsdlg.h"
#include "update/updatetipsdlgforce.h"
#include "xcommon.h"
#include "xmessagebox.h"

namespace {

// Not scaled. The outer layout, the stack's size and the painted background all use it, so they
// have to change together.
constexpr int kMargin = 5;
constexpr char kRepairExe[] = "VelmoraCheck.exe";
constexpr char kUpdaterExe[] = "VelmoraUpdate.exe";
// How long the quit waits for each worker thread: a thread inside a module call finishes it
// first, and no module library may go while one of its calls runs.
constexpr unsigned long kThreadStopMs = 10000;

// Does not return until the user closes the box, so a caller such as OnInitLoad stands still until
// then.
void ShowMessage(const QString& text) {
  XMessageBox box;
  box.SetText(text);
  box.exec();
}

}  // namespace

MainWindowTwo::MainWindowTwo(bool isInstall, QWidget* parent) : RectShadowSet(parent) {
  // The screen's ratios were read by the program's start, before any window was built.
  g_qQuitApp = false;

  // Minimum and maximum are the same, so the window cannot be resized. Where scaling leaves the
  // numbers unchanged it is 850 by 600, and the stack below gets 840 by 450: 850 - 2 * 5, and 600
  // - 2 * 5 - 110 - 30.
  const QSize size(AdjustSize::AdjustWidth(850), AdjustSize::AdjustHeight(600));
  setMinimumSize(size);
  setMaximumSize(size);
  qDebug() << "MainWndSize =" << size;

  m_stack = new QStackedWidget;
  m_title = new TitleClass;
  // The stack fills what the title bar, the bottom bar and the unscaled margins leave, so that
  // no strip of the band shows at any scale.
  m_stack->setFixedSize(
      size.width() - 2 * kMargin,
      size.height() - 2 * kMargin - AdjustSize::AdjustHeight(110) - AdjustSize::AdjustHeight(30));
  XCommon::ReadClientCfg(m_clientCfg);
  QPalette pal = m_stack->palette();
  pal.setColor(QPalette::Window, QColor(250, 250, 250, 255));
  m_stack->setPalette(pal);
  m_stack->setAutoFillBackground(true);

  m_sysCheckDlg = new ASysCheckDlg;
  m_aCertDlg = new ACertInfoDlg;
  m_checkingDlg = new AChecing;
  m_settingDlg = new SettingTopDlg;
  m_settingDlg->SetMainWnd(this);
  m_newsDlg = new NewsDlg;
  m_serviceDlg = new ServiceDlg;
  m_aboutDlg = new AboutViewDlg(this);
  m_bottomDlg = new BottomDlg(this);
  m_checkingDlg->SetMainWnd(this);

  // Pages are switched by their pointers in this file, not by these positions. The numbers that
  // turnPage takes are the title bar's, and its pages 0 and 1 each stand for two widgets of the
  // stack.
  m_stack->addWidget(m_sysCheckDlg);  // 0
  m_stack->addWidget(m_aCertDlg);     // 1
  m_stack->addWidget(m_newsDlg);      // 2
  m_stack->addWidget(m_serviceDlg);   // 3
  m_stack->addWidget(m_checkingDlg);  // 4
  m_stack->addWidget(m_settingDlg);   // 5
  m_stack->addWidget(m_aboutDlg);     // 6
  m_bCertDlg = new BCertInfoDlg;
  m_stack->addWidget(m_bCertDlg);  // 7

  auto* inner = new QVBoxLayout;
  inner->addWidget(m_stack);
  inner->setSpacing(0);
  inner->setContentsMargins(0, 0, 0, 0);
  auto* outer = new QVBoxLayout;
  outer->addWidget(m_title);
  outer->addLayout(inner);
  outer->addStretch();
  outer->addWidget(m_bottomDlg, 0, Qt::AlignBottom);
  outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  outer->setSpacing(0);
  setLayout(outer);

  // Has no parent, so the destructor deletes it.
  m_menu = new MainMenu;
  m_traySytem = new TraySystem(this);
  m_traySytem->show();

  connect(m_traySytem, &QSystemTrayIcon::activated, this, &MainWindowTwo::iconIsActived);
  connect(m_traySytem, &TraySystem::showWidget, this, &MainWindowTwo::showWidget);
  connect(m_traySytem, &TraySystem::quitApp, this, &MainWindowTwo::CloseApp);
  connect(m_title, qOverload<int>(&TitleClass::turnPage), this, &MainWindowTwo::turnPage);
  connect(m_sysCheckDlg, &ASysCheckDlg::Signal_StartCheck, this, &MainWindowTwo::StartSysCheck);
  connect(m_checkingDlg, &AChecing::RefreshCertDlg, this, &MainWindowTwo::DoRefreshCertList);
  connect(m_title, &TitleClass::showMainMenu, this, &MainWindowTwo::ShowMainManu);
  connect(m_menu, &MainMenu::showSetting, this, &MainWindowTwo::ShowSettingDlg);
  connect(m_menu, &MainMenu::showAbout, this, &MainWindowTwo::ShowAboutDlg);
  connect(m_title, &TitleClass::showMin, this, &QWidget::showMinimized);
  // The title bar's close button only hides the window, the same as closeEvent; the tray icon
  // brings it back.
  connect(m_title, &TitleClass::closeWidget, this, &QWidget::hide);
  connect(this, &MainWindowTwo::QuitApp, qApp, &QCoreApplication::quit);

  m_checkStarted = false;
  m_hasCert = false;
  m_currentPage = 0;
  m_isInstall = isInstall;

  // Needs everything above: it gives the modules to m_bCertDlg and m_settingDlg, passes
  // m_isInstall to the driver check, and starts threads whose results go to the pages, the title
  // bar and the stack.
  OnInitLoad();

  setWindowTitle(WindowTitle(m_clientCfg));
  // Comes after setWindowTitle, because the endpoint is opened under the window's current title
  // and a second start looks for exactly that title.
  OpenWindowEndpoint();
  qDebug() << "MainWndId == " << winId();

  m_tdSendRepairMsg = new ThreadSendRepairMsg(this);
}

MainWindowTwo::~MainWindowTwo() {
  // A worker thread that does not stop in time is left to the end of the process: destroying a
  // running thread would end it at once, in whatever call it is.
  for (QThread* thread : findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly)) {
    thread->requestInterruption();
    thread->quit();
    // A thread that has stopped keeps its parent and is deleted with the window's children. One
    // still running loses its parent, so that the child clean-up does not reach it.
    if (!thread->wait(kThreadStopMs)) thread->setParent(nullptr);
  }
  // The notice thread has no parent of its own; the window that started it ends it.
  if (m_tdGetMsg) {
    m_tdGetMsg->requestInterruption();
    if (m_tdGetMsg->wait(kThreadStopMs)) delete m_tdGetMsg;
  }
  // The version and report threads have no parent either; a request under way ends within the
  // client's bound.
  for (QThread* thread :
       {static_cast<QThread*>(m_tdGetNewVersion), static_cast<QThread*>(m_tdReportInstall)})
    if (thread && thread->wait(kThreadStopMs)) delete thread;
  // The pop-up was given a pointer into m_msgList, so it goes here, before the members are
  // destroyed.
  delete m_newsNoticeDlg;
  delete m_menu;
}

// Needs no window: RunAssistant calls it before one exists, to find the window of an earlier
// start. An empty name gives the default title.
QString MainWindowTwo::WindowTitle(const t_client_cfg& cfg) {
  return cfg.appName.isEmpty() ? QStringLiteral("证书助手") : cfg.appName;
}

void MainWindowTwo::OpenWindowEndpoint() {
  // Messages sent to the title arrive in the lambda, which hands them to winEvent. The answer is 0
  // unless winEvent sets another.
  m_nativeWindow = new NativeWindow(this);
  const QString title = windowTitle();
  if (!m_nativeWindow->open(title, [this](const platform::winmsg::Message& m) {
        int64_t result = 0;
        winEvent(m, &result);
        return result;
      }))
    qWarning() << "MainWindowTwo: the window cannot be found by its title" << title;
}

// Loads the three modules, then reads the stored data, then starts the threads. A module that
// fails to load costs a message box and leaves its pointer null, but does not end the start.
void MainWindowTwo::OnInitLoad() {
  qDebug() << "OnInitLoad ------->Start";
  m_loadClass = std::make_unique<LoadClass>();
  if (m_loadClass->LoadDll("Calvessa.dll")) {
    qDebug() << "Calvessa.dll Load --------->Ok";
    // A plain copy of the pointer held by m_loadClass, as are the other two module pointers.
    // CloseApp clears all three before it lets m_loadClass go.
    m_certModule = m_loadClass->m_certModule;
    m_bCertDlg->SetCertModule(m_certModule);
  } else {
    qDebug() << "Calvessa.dll Load --------->Error";
    ShowMessage(QStringLiteral("证书模块加载失败！"));
  }
  if (m_loadClass->LoadDll("Estrovel.dll")) {
    qDebug() << "Estrovel.dll Load --------->Ok";
    m_driverModule = m_loadClass->m_driverModule;
    // Kept for ReciveList, which finds a key's name by its CSP name. Without this module the list
    // gets no entries here and certificates keep the name they came with.
    m_driverModule->GetDriverCfgList(m_driverList);
    m_settingDlg->SetDriverModule(m_driverModule);
  } else {
    qDebug() << "Estrovel.dll Load --------->Error";
    ShowMessage(QStringLiteral("驱动模块加载失败！"));
  }
  if (m_loadClass->LoadDll("Dormaine.dll")) {
    m_sysCheckModule = m_loadClass->m_sysCheckModule;
  } else {
    ShowMessage(QStringLiteral("检测模块加载失败！"));
  }
  // Without a module the assistant runs on: each user of it copes with its absence.

  RegisterUsbNotify();

  m_tdGetCert = new ThreadGetCert(this);
  m_tdGetCert->SetMainWnd(this);
  connect(m_tdGetCert, &ThreadGetCert::GetList, this, &MainWindowTwo::ReciveList);
  connect(this, &MainWindowTwo::RefreshCertList, this, &MainWindowTwo::DoRefreshCertList);

  // Must exist before LoadMachineUuid runs, since StartReportInstall does nothing while the
  // pointer is null.
  m_tdReportInstall = new ThreadReportInstall;

  // Server data and version are read before the machine id, because on a first run LoadMachineUuid
  // starts the install report at once and copies both into it.
  XCommon::ReadServerInfo(m_serverInfo);
  XCommon::ReadLocalVersion(m_version);
  LoadMachineUuid(m_machineUuid);

  m_tdGetNewVersion = new ThreadGetNewVersion(this);
  // The record arrives with the offer, in this thread, before the offer is acted on.
  connect(m_tdGetNewVersion, &ThreadGetNewVersion::Sig_GetNewVersion, this,
          [this](bool, const t_version_info_new& info) { m_versionInfo = info; });
  // Slots run in the order they were connected, so this connection has to stay after the one that
  // stores the record.
  connect(m_tdGetNewVersion, &ThreadGetNewVersion::Sig_GetNewVersion, this,
          &MainWindowTwo::OpreatorGetNewVersion);
  connect(m_tdGetNewVersion, &ThreadGetNewVersion::Sig_Info, this,
          &MainWindowTwo::Sig_CheckVersionResult);
  // The first check runs without a click. It uses the same signals as a check asked for on the
  // settings page.
  StartVersionCheck();

  m_tdDriverCheck = new ThreadDriverCheck(this, true, this);
  // Set before start(), so that the thread sees it from the beginning of its run.
  m_tdDriverCheck->SetIsInstall(m_isInstall);
  connect(m_tdDriverCheck, &ThreadDriverCheck::RefreshCertList, this,
          &MainWindowTwo::DoRefreshCertList);
  connect(m_tdDriverCheck, &ThreadDriverCheck::StartSilentCheck, this,
          &MainWindowTwo::StartSilentCheck);
  m_tdDriverCheck->start();

  m_tdGetMsg = new ThreadGetMsg(this);
  connect(m_tdGetMsg, &ThreadGetMsg::UpdateMsgList, this, &MainWindowTwo::ShowNewsNoticeDlgTest);
  m_tdGetMsg->start();
  qDebug() << "OnInitLoad ------->End";
}

// Starting a QThread that is already running does nothing, so repeated requests do not pile up.
// Once the quit has begun no new check starts.
void MainWindowTwo::StartVersionCheck() {
  if (m_tdGetNewVersion && !g_qQuitApp) m_tdGetNewVersion->start();
}

// An empty stored id means a first run: a new id is made, stored and reported. If it cannot be
// stored the report still goes out, and the result is still true; false comes only from an
// exception.
bool MainWindowTwo::LoadMachineUuid(QString& id) {
  try {
    id = machineid::LoadStored();
    if (id.isEmpty()) {
      id = MakeMachineUuid();
      if (!machineid::WriteFile(machineid::StorePath(), id))
        qWarning() << "the machine id cannot be stored";
      StartReportInstall(id);
    }
  } catch (...) {
    return false;
  }
  return true;
}

QString MainWindowTwo::MakeMachineUuid() { return machineid::Make(); }

// Copies the data into the thread before starting it. An exception is dropped, so a report that
// fails does not hold up the start.
void MainWindowTwo::StartReportInstall(QString id) {
  if (!m_tdReportInstall) return;
  try {
    m_tdReportInstall->SetServerInfo(m_serverInfo);
    m_tdReportInstall->SetVersion(m_version);
    m_tdReportInstall->SetMachineUuid(id);
    m_tdReportInstall->start();
  } catch (...) {
  }
}

// Records the page number before switching, because ReciveList later uses it to decide whether the
// certificate page may be changed. A number outside 0 to 3 is recorded too, but leaves the stack
// as it is.
void MainWindowTwo::turnPage(int current_page) {
  m_currentPage = current_page;
  switch (current_page) {
    case 0:
      // The start page shows only until the first check. m_checkStarted is not reset in this file,
      // so from then on page 0 is the page with the check.
      m_stack->setCurrentWidget(m_checkStarted ? static_cast<QWidget*>(m_checkingDlg)
                                               : static_cast<QWidget*>(m_sysCheckDlg));
      break;
    case 1:
      // The page opens at once with what the last list gave, and ReciveList swaps the widget when
      // the new list arrives. A reading already under way is not started again.
      if (!m_tdGetCert->m_isRunning) m_tdGetCert->start();
      m_stack->setCurrentWidget(m_hasCert ? static_cast<QWidget*>(m_bCertDlg)
                                          : static_cast<QWidget*>(m_aCertDlg));
      break;
    case 2:
      m_stack->setCurrentWidget(m_newsDlg);
      break;
    case 3:
      m_stack->setCurrentWidget(m_serviceDlg);
      break;
    default:
      break;
  }
}

// Sets the stack, the mark in the title bar and m_currentPage together, so that a certificate list
// arriving later does not take the check page away.
void MainWindowTwo::ShowCheckPage() {
  m_stack->setCurrentWidget(m_checkingDlg);
  m_title->SetIndexFocus(0);
  m_currentPage = 0;
}

void MainWindowTwo::StartSysCheck() {
  qDebug() << "StartSysCheck();";
  ShowCheckPage();
  m_checkingDlg->StartCheck();
  m_checkStarted = true;
}

void MainWindowTwo::StartInstKeyCheck() {
  qDebug() << "StartSysCheck();";
  // A user who is looking at the certificates stays there while the check runs; from any other
  // recorded page the view moves to the check.
  if (m_currentPage != 1) ShowCheckPage();
  m_checkingDlg->InsertKeyCheck();
  m_checkStarted = true;
}

// Runs the same check as an inserted key but leaves the view alone. As m_checkStarted is set, the
// next turn to page 0 shows the check.
void MainWindowTwo::StartSilentCheck() {
  qDebug() << "StartSysCheck();";
  m_checkingDlg->InsertKeyCheck();
  m_checkStarted = true;
}

// Asks for a new list; the answer comes later through ReciveList. While a reading is running,
// start() adds no second one, and during the quit nothing is started.
void MainWindowTwo::DoRefreshCertList() {
  qDebug() << "MainWindowTwo() ------> Start DoRefreshCertList()";
  if (m_tdGetCert && !g_qQuitApp) m_tdGetCert->start();
}

void MainWindowTwo::ReciveList() {
  {
    // Held only for the copy. The naming and the page changes below work on m_certList, so the
    // reading thread is not kept waiting by them.
    QMutexLocker lock(&g_certInfoListMutex);
    m_certList = g_certInfoList;
  }
  if (m_certList.isEmpty()) {
    // The empty list is still handed on, so that the certificate page does not keep showing the
    // previous entries.
    m_hasCert = false;
    m_bCertDlg->SetCertInfoList(m_certList);
    if (m_currentPage == 1) m_stack->setCurrentWidget(m_aCertDlg);
    return;
  }
  // Each certificate gets the description of the driver with the same CSP name. If several match,
  // the last one in m_driverList stays; with no match keyName is left as it was.
  m_hasCert = true;
  for (t_cert_info& cert : m_certList)
    for (const t_driver_info& driver : m_driverList)
      if (cert.cspName == driver.cspName) cert.keyName = driver.desc;
  m_bCertDlg->SetCertInfoList(m_certList);
  if (m_currentPage == 1) m_stack->setCurrentWidget(m_bCertDlg);
}

// Opens the menu under the title bar's buttons and waits until it closes. In an unscaled window
// 850 wide the corner is x = 849, so the menu stands at 759, 35 before the change to screen
// coordinates.
void MainWindowTwo::ShowMainManu() {
  QPoint corner = rect().topRight();
  corner.rx() -= AdjustSize::AdjustWidth(90);
  corner.ry() += AdjustSize::AdjustHeight(35);
  m_menu->exec(mapToGlobal(corner));
}

void MainWindowTwo::ShowSettingDlg() {
  m_stack->setCurrentWidget(m_settingDlg);
  // Both are read anew at each showing, because the page itself starts with its switches off.
  m_settingDlg->RefreshDriverTable();
  m_settingDlg->RefreshSwitchState();
}

// showNormal comes first, as the window may be hidden in the tray or minimized; raising alone
// would not bring it back.
void MainWindowTwo::showWidget() {
  showNormal();
  raise();
  activateWindow();
  qDebug() << "MainWndId == " << winId();
}

void MainWindowTwo::ShowAboutDlg() { m_stack->setCurrentWidget(m_aboutDlg); }

// Other reasons, such as the right click for the tray's menu, do not bring up the window.
void MainWindowTwo::iconIsActived(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showWidget();
}

void MainWindowTwo::ShowNewsNoticeDlgTest() {
  // The pop-up shows a notice of the list that is about to be read again: the older pop-up goes
  // first.
  delete m_newsNoticeDlg;
  m_newsNoticeDlg = nullptr;
  m_msgList.clear();
  XCommon::ReadMsgInfoListXml(m_msgList);
  if (m_msgList.isEmpty()) return;
  // Only the first notice is shown. The pop-up gets the address of an element, so m_msgList must
  // not change while it exists.
  m_newsNoticeDlg = new NewsNoticeDlg(&m_msgList[0]);
  connect(m_newsNoticeDlg, &NewsNoticeDlg::ShowMsgInfo, this, &MainWindowTwo::ShowNewNoticeUrl);
  m_newsNoticeDlg->show();
}

// The page is loaded first, then the window comes up and turns to the news, and the title bar is
// told last through its text overload.
void MainWindowTwo::ShowNewNoticeUrl(QString strUlr) {
  if (m_newsDlg) m_newsDlg->LoadUrl(strUlr);
  showWidget();
  turnPage(2);
  m_title->turnPage(QStringLiteral("2"));
}

// Starts the repair program with the command, or passes the command to one already running. In the
// second case true means only that the sending thread was started, not that the command arrived. A
// missing program file gives false.
bool MainWindowTwo::StartRepairCheckInfo(QString strCommond) {
  QString pid;
  if (!XCommon::xFindProcess(kRepairExe, pid)) {
    const QString path = XCommon::GetAppDirPath() + kRepairExe;
    if (!QFile::exists(path)) {
      qDebug() << "starRepairCheckInfo failed，Check.exe missing, strExePath=" << path;
      return false;
    }
    return XCommon::xOpenProcessEx(kRepairExe, path, strCommond);
  }
  m_tdSendRepairMsg->SetCommand(strCommond);
  m_tdSendRepairMsg->start();
  return true;
}

void MainWindowTwo::OpreatorGetNewVersion(bool isForced) {
  // Tells the settings page that the check is over: the empty message enables its button and shows
  // no box. It goes out before the prompt, whose exec() blocks until the user answers.
  emit Sig_CheckVersionResult("", false);
  if (isForced) {
    UpdateTipsDlgForce prompt(nullptr);
    connect(&prompt, &UpdateTipsDlgForce::Sig_IsNowUpdate, this,
            &MainWindowTwo::StartDoOpreateUpdate);
    // Refusing a forced update ends the program; the ordinary prompt below has no such connection.
    connect(&prompt, &UpdateTipsDlgForce::Sig_NoUpdate, this, &MainWindowTwo::CloseApp);
    prompt.exec();
  } else {
    UpdateTipsDlg prompt(nullptr);
    connect(&prompt, &UpdateTipsDlg::Sig_IsNowUpdate, this, &MainWindowTwo::StartDoOpreateUpdate);
    prompt.exec();
  }
}

void MainWindowTwo::StartDoOpreateUpdate(bool isNowUpdate) {
  if (!isNowUpdate) {
    qDebug() << "custom select later update";
    return;
  }
  qDebug() << "custom is now update";
  // The assistant closes only after the updater has been started. If that fails it stays open and
  // shows a message.
  if (XCommon::xOpenProcessEx(XCommon::GetAppDirPath() + kUpdaterExe, QString())) {
    CloseApp();
    return;
  }
  qDebug() << "Open Update Exe Faild";
  ShowMessage(QStringLiteral("打开升级程序失败！请到官网手动下载最新版本程序！"));
}

CHECK_RESULT MainWindowTwo::CheckDriver(t_driver_info driver) {
  if (!m_driverModule) return static_cast<CHECK_RESULT>(4);
  return m_driverModule->CheckDriver(driver);
}

CHECK_RESULT MainWindowTwo::CheckIeSetting(t_ie_settings* setting) {
  if (!m_sysCheckModule) return static_cast<CHECK_RESULT>(4);
  return m_sysCheckModule->CheckIeSetting(setting);
}

// Asks in both ways, since quit() ends only an event loop and the interruption request is a flag
// that the thread must look at itself. A null thread counts as stopped. False means that it was
// still running after 10 seconds.
bool MainWindowTwo::StopThread(QThread* thread, const char* name) {
  if (!thread) return true;
  thread->requestInterruption();
  thread->quit();
  if (thread->wait(kThreadStopMs)) return true;
  qWarning() << name << "did not stop in time";
  return false;
}

void MainWindowTwo::CloseApp() {
  qDebug() << "CloaseApp()---------------start-----------------~";
  // The slot can be called again, for example by the tray while a prompt is open; the whole
  // sequence may run only once.
  if (m_closing) return;
  m_closing = true;
  // Set before the waits, so that StartVersionCheck and DoRefreshCertList start no thread that is
  // about to be stopped.
  g_qQuitApp = true;
  QString pid;
  if (XCommon::xFindProcess(kRepairExe, pid)) {
    qDebug() << "close CheckExe";
    // An earlier command still on its way goes first; the close command must not be dropped.
    m_tdSendRepairMsg->wait(kThreadStopMs);
    m_tdSendRepairMsg->SetCommand(QString::fromLatin1(maintenance::protocol::kCloseCommand));
    m_tdSendRepairMsg->start();
  }
  qDebug() << "1~";
  m_tdGetCert->quit();
  qDebug() << "m_tdGetCert->quit() over";
  // Turns false with the first thread that does not stop. In the lines below StopThread stands to
  // the left of &&, so it is called even then; the other way round, one failure would skip the
  // remaining threads. With the wait above, the worst case is five times 10 seconds.
  bool stopped = StopThread(m_tdGetCert, "m_tdGetCert");
  qDebug() << "m_tdGetCert->wait() over";
  qDebug() << "m_tdGetCert->DeleteCertMod(); no do";
  qDebug() << "$$$$$$$$$$$$$$ Close APP$$$$$$$$$$$";
  // Every thread that may be inside a module call ends before the modules go.
  stopped = StopThread(m_tdDriverCheck, "ThreadDriverCheck") && stopped;
  stopped = StopThread(m_tdGetMsg, "ThreadGetMsg") && stopped;
  stopped = StopThread(m_tdSendRepairMsg, "ThreadSendRepairMsg") && stopped;

  delete m_traySytem;
  m_traySytem = nullptr;
  qDebug() << "delete m_traySytem; over";
  // Cleared before the modules go, so that CheckDriver and CheckIeSetting take their null branch
  // instead of calling into an unloaded library.
  m_certModule = nullptr;
  m_driverModule = nullptr;
  m_sysCheckModule = nullptr;
  if (stopped)
    m_loadClass.reset();
  else
    (void)m_loadClass.release();  // a call may still run in a module: it stays loaded
  qDebug() << "delete m_loadClass;; over";
  qDebug() << "$$$$$$$$$$$$$$ MainWnd APP$$$$$$$$$$$";
  // Ends the event loop, after which RunAssistant releases the guard and destroys the window; the
  // destructor deals with the threads that were not stopped here.
  emit QuitApp();
}

void MainWindowTwo::paintEvent(QPaintEvent* event) {
  if (!m_painted) {
    m_painted = true;
    qDebug() << "MainWindowTwo: first paint";
  }
  // The base class paints first. The picture is then stretched over everything but the outer 5
  // pixels, so that band keeps what the base class drew.
  RectShadowSet::paintEvent(event);
  QPainter painter(this);
  painter.drawPixmap(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin),
                     QPixmap(":/Tab/Resources/skin2/bg.png"));
}

void MainWindowTwo::closeEvent(QCloseEvent* event) {
  // The program lives on in the tray; only its exit entry ends it.
  event->ignore();
  hide();
}
