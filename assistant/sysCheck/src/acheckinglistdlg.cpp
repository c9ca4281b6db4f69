/*
 * Builds the check items, runs them on a second thread and sorts them by result. StartRun looks
 * for drivers of connected devices, adds a row for each item and starts the thread; CheckOneItem
 * computes there and queues ItemStarting and ItemChecked back to the GUI thread. The thread's
 * signals then lead to StartDoRepair or ShowCheckResult, which regroup the tree and go on to the
 * repair or the score. m_checkState tells the slots whether a start, a recheck or a cancel
 * applies, and m_checkRun keeps late results of an earlier run out of the lists.
 */
#include "syscheck/acheckinglistdlg.h"

#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "adjustsize.h"
#include "assistant/main_window_services.h"
#include "platform/usb.h"
#include "syscheck/check_arithmetic.h"
#include "syscheck/checkresulttitle.h"
#include "syscheck/control_tests.h"
#include "syscheck/threadcheck.h"
#include "velmora_modules.h"
#include "xcommon.h"

namespace {

const char kWaiting[] = ":/Check/Resources/skin2/check/waiting.png";
const char kUsual[] = ":/Check/Resources/skin2/check/usual.png";
const char kUnusual[] = ":/Check/Resources/skin2/check/unusual.png";
const char kWarning[] = ":/Check/Resources/skin2/check/warning.png";

// A run that ends is waited for before the next one starts; it only has its last signal to send.
constexpr unsigned long kThreadEndMs = 10000;

const char kTreeStyle[] =
    "QTreeWidget{border:1px solid lightgray;}"
    "QTreeWidget::item{height:25px;border:none;background:transparent;color:black;}"
    "QTreeWidget::branch:open:has-children{image:url(:/Check/Resources/skin2/check/"
    "branchOpen.png);}"
    "QTreeWidget::branch:closed:has-children{image:url(:/Check/Resources/skin2/check/"
    "branchClose.png);}"
    "QScrollBar:vertical{width:8px;background:transparent;padding-top:2px;padding-bottom:2px;}"
    "QScrollBar::handle:vertical{background:#274abe;border-radius:2px;min-height:20px;}"
    "QScrollBar::handle:vertical:hover{background:rgba(0,0,0,25%);border-radius:4px;}"
    "QScrollBar::sub-line:vertical{width:8px;height:9px;image:url(:/images/a/1.png);}"
    "QScrollBar::sub-line:vertical:hover{image:url(:/images/a/2.png);}"
    "QScrollBar::add-line:vertical{width:8px;height:9px;image:url(:/images/a/3.png);}"
    "QScrollBar::add-line:vertical:hover{image:url(:/images/a/4.png);}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:rgba(0,0,0,5%);"
    "border-radius:4px;}";

}  // namespace

ACheckingListDlg::ACheckingListDlg(QWidget* parent) : QWidget(parent) {
  setFixedSize(AdjustSize::AdjustQSize(QSize(700, 290)));
  m_tree = new QTreeWidget(this);
  m_tree->setFixedSize(AdjustSize::AdjustQSize(QSize(600, 280)));
  m_tree->setHeaderHidden(true);
  // The rows only report; nothing in them is chosen.
  m_tree->setSelectionMode(QAbstractItemView::NoSelection);
  m_tree->setFocusPolicy(Qt::NoFocus);
  m_tree->setUpdatesEnabled(true);
  m_tree->setStyleSheet(QString::fromLatin1(kTreeStyle));
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(m_tree);
  row->addStretch();
  setLayout(row);

  BuildCheckList();

  m_checkState = 0;
  m_threadCheck = new ThreadCheck(this);
  // These signals are emitted on the check thread, so they are queued behind the item results sent
  // before them: when StartDoRepair or ShowCheckResult runs on them, those results have been
  // sorted.
  connect(m_threadCheck, &ThreadCheck::BreakCheck, this, &ACheckingListDlg::ShowCheckResult);
  connect(m_threadCheck, &QThread::started, this, &ACheckingListDlg::CheckThreadStart);
  connect(m_threadCheck, &ThreadCheck::StartDoRepair, this, &ACheckingListDlg::StartDoRepair);
  m_repairCount = 0;
  m_isBreak = false;
  // At 1700000123 seconds, for example, the number starts from 700000123, which stays within nine
  // digits.
  m_repairRun = static_cast<unsigned long>(QDateTime::currentSecsSinceEpoch() % kRepairRunSpan);
  m_repairQuiet = new QTimer(this);
  m_repairQuiet->setSingleShot(true);
  m_repairQuiet->setInterval(kRepairQuietMs);
  connect(m_repairQuiet, &QTimer::timeout, this, [this] {
    qWarning() << "the repair program gave no answer in time, the waiting items failed";
    FailWaitingItems();
  });
}

ACheckingListDlg::~ACheckingListDlg() {
  // The thread works on this page's items: it is left to the end of the process rather than
  // destroyed while it runs.
  if (StopCheckThread()) delete m_threadCheck;
}

bool ACheckingListDlg::StopCheckThread() {
  // It stops before its next item.
  m_threadCheck->SetBreak();
  // wait() also returns true for a thread that was never started, so a page that ran no check
  // closes without a delay.
  if (m_threadCheck->wait(kThreadEndMs)) return true;
  qWarning() << "the check thread did not stop in time";
  return false;
}

// Needed before the first run: without it no device is found, so no driver is listed, and the
// settings and sites come out as needing repair.
void ACheckingListDlg::SetMainWnd(IMainWindowServices* wnd) { m_mainWnd = wnd; }

void ACheckingListDlg::SetRepairQuietMs(int ms) { m_repairQuiet->setInterval(ms); }

// Both values are atomic because the check thread reads them for each item; a change made during a
// run counts from the next pause on.
void ACheckingListDlg::SetItemPauses(int beforeMs, int afterMs) {
  m_pauseBeforeMs = beforeMs;
  m_pauseAfterMs = afterMs;
}

void ACheckingListDlg::BuildCheckList() {
  const QString config = XCommon::GetAppDirPath() + "config\\";
  // A driver file that fails to parse leaves no drivers at all rather than part of a list; the
  // fixed items below are still added.
  if (!XCommon::ParseDriversXml(config + "driverCfg.xml", m_driverList)) m_driverList.clear();
  auto add = [this](int type, const QString& desc, int optional) {
    // Each item has its own allocation, so the pointers held by the lists and the thread stay
    // valid when m_items grows.
    m_items.push_back(std::make_unique<CheckTreeItemInfo>());
    CheckTreeItemInfo* item = m_items.back().get();
    item->nItemType = type;
    item->strDesc = desc;
    item->nOptional = optional;
    m_allItems.append(item);
    return item;
  };
  // The order of these calls is the order of the rows and of the run; drivers found later go in
  // front.
  add(4, QStringLiteral("Quenlida证书控件"), 0);
  add(3, QStringLiteral("NetoneX证书控件"), 0);
  add(5, QStringLiteral("本地证书签名服务"), 0);
  add(7, QStringLiteral("SSL根证书"), 0);
  add(6, QStringLiteral("火狐浏览器"), 0);
  XCommon::ParseIESettingXml(config + "iesettings.xml", m_ieSettingList);
  XCommon::ParseTrustSiteXml(config + "trustsites.xml", m_trustSiteList);
  // The lists are not changed from here on, so the items may point into them.
  for (t_ie_settings& setting : m_ieSettingList) add(1, setting.desc, 1)->ieSetting = &setting;
  for (t_trust_site& site : m_trustSiteList)
    add(2, QStringLiteral("信任站点 ") + site.desc, 1)->trustSite = &site;
}

void ACheckingListDlg::GetNeedCheckDriverList() {
  qDebug() << "start GetNeedCheckDriverList";
  QMutexLocker lock(&m_mutex);
  // m_newDriverList holds only what this run finds, while m_addedDriverList grows over the life of
  // the page. A driver once added stays in m_allItems, so later runs check it again even when its
  // device is no longer connected.
  m_newDriverList.clear();
  QStringList devices;
  if (m_mainWnd) m_mainWnd->GetUsbPidVidList(devices);
  QVector<t_driver_info> noted;
  for (const QString& device : devices)
    for (const t_driver_info& driver : m_driverList)
      if (platform::usb::identityIn(driver.vidpid.toStdString(), device.toStdString()))
        noted.append(driver);
  // Two devices that match the same driver note it twice. The first pass adds it to
  // m_addedDriverList and the second finds it there, so one item results.
  for (const t_driver_info& driver : noted) {
    bool known = false;
    for (const t_driver_info& added : m_addedDriverList)
      known = known || driver.vidpid.contains(added.vidpid, Qt::CaseInsensitive);
    if (known) continue;
    m_addedDriverList.append(driver);
    m_newDriverList.append(driver);
  }
  qDebug() << "end GetNeedCheckDriverList";
}

void ACheckingListDlg::GetCheckDriverInfoList() {
  qDebug() << "start GetCheckDriverInfoList";
  QMutexLocker lock(&m_mutex);
  for (const t_driver_info& driver : m_newDriverList) {
    m_items.push_back(std::make_unique<CheckTreeItemInfo>());
    CheckTreeItemInfo* item = m_items.back().get();
    item->nItemType = 0;
    item->strDesc = driver.desc + QStringLiteral("驱动");
    // The item keeps its own copy, because m_newDriverList is cleared at the next run.
    item->driver = driver;
    // With new drivers A and B the list becomes B, A, then the older items.
    m_allItems.prepend(item);
  }
  for (CheckTreeItemInfo* item : m_allItems) {
    // The tree owns the row and deletes it on clear(); pTreeItem only points to it, which is why
    // ReCheck and UpdateCheckTree reset the pointers after clearing.
    auto* row = new QTreeWidgetItem(m_tree, QStringList(item->strDesc));
    item->pTreeItem = row;
    item->result = kNotExamined;
    // The list must be empty before this loop, or items would be in it twice. It is empty on the
    // first run, and ReCheck clears it before later ones.
    m_uncheckedItems.append(item);
  }
  qDebug() << "end GetCheckDriverInfoList";
}

void ACheckingListDlg::StartRun() {
  GetNeedCheckDriverList();
  GetCheckDriverInfoList();
  m_tree->update();
  // A run that has just ended still returns from its last signal.
  m_threadCheck->wait(kThreadEndMs);
  // Calls still queued from the earlier run carry the old number, so ItemStarting and ItemChecked
  // drop them.
  ++m_checkRun;
  m_threadCheck->SetItems(m_checkRun, m_allItems.toVector());
  // A start asked before the thread's started() arrives is one during the run.
  m_checkState = 1;
  m_threadCheck->start();
}

void ACheckingListDlg::OnStartCheck() {
  qDebug() << "start----check, m_checkState=" << m_checkState.load();
  m_isBreak = false;
  if (m_checkState == 0) {
    StartRun();
  } else if (m_checkState == 2) {
    ReCheck();
  }
}

void ACheckingListDlg::ReCheck() {
  if (m_checkState == 1) return;
  m_isBreak = false;
  // Closed before the lists are emptied, since a repair run works on the items in them.
  CloseRepairRun();
  m_tree->clear();
  for (CheckTreeItemInfo* item : m_allItems) item->pTreeItem = nullptr;
  m_failedItems.clear();
  m_repairedItems.clear();
  m_normalItems.clear();
  m_uncheckedItems.clear();
  m_repairItems.clear();
  StartRun();
}

void ACheckingListDlg::InsertKeyStartCheck() {
  qDebug() << "start----InsertKeyStartCheck";
  if (m_checkState == 1) return;
  if (m_checkState == 0)
    OnStartCheck();
  else
    ReCheck();
  qDebug() << "end----InsertKeyStartCheck";
}

// started() is emitted before run() begins, so this queued call comes ahead of the run's own
// signals and cannot set the state back to 1 after StartDoRepair has made it 2.
void ACheckingListDlg::CheckThreadStart() { m_checkState = 1; }

void ACheckingListDlg::CheckOneItem(unsigned long run, int nIndex, int total,
                                    CheckTreeItemInfo* checkItem) {
  if (!checkItem) return;
  const int percent = syscheck::ProgressPercent(nIndex, total);
  QMetaObject::invokeMethod(
      this, [this, run, checkItem, percent] { ItemStarting(run, checkItem, percent); },
      Qt::QueuedConnection);
  QThread::msleep(static_cast<unsigned long>(m_pauseBeforeMs.load()));
  const int result = RunCheck(*checkItem);
  QMetaObject::invokeMethod(
      this, [this, run, checkItem, result] { ItemChecked(run, checkItem, result); },
      Qt::QueuedConnection);
  QThread::msleep(static_cast<unsigned long>(m_pauseAfterMs.load()));
}

// The value returned reaches ItemChecked unchanged. An item without its record gives kNotExamined,
// whereas a missing main window or module gives CHECK_NEED_REPAIR, which puts the item on the
// repair list.
int ACheckingListDlg::RunCheck(const CheckTreeItemInfo& item) {
  switch (item.nItemType) {
    case 0:
      if (!item.driver) return kNotExamined;
      return m_mainWnd ? m_mainWnd->CheckDriver(*item.driver) : CHECK_NEED_REPAIR;
    case 1:
      if (!item.ieSetting) return kNotExamined;
      return m_mainWnd ? m_mainWnd->CheckIeSetting(item.ieSetting) : CHECK_NEED_REPAIR;
    case 2: {
      if (!item.trustSite) return kNotExamined;
      Dormaine* module = m_mainWnd ? m_mainWnd->SysCheckModule() : nullptr;
      return module ? module->CheckTrustSite(item.trustSite) : CHECK_NEED_REPAIR;
    }
    case 3:
      qDebug() << "CheckNetOnex Start()";
      if (!syscheck::CheckPkcs1NetOneX()) return CHECK_NEED_REPAIR;
      qDebug() << "CheckNetOnex Ok";
      return CHECK_NORMAL;
    case 4:
      qDebug() << "CheckQuenlida() start()";
      if (!syscheck::CheckPkcs1Quenlida()) return CHECK_NEED_REPAIR;
      qDebug() << "CheckQuenlida() OK";
      return CHECK_NORMAL;
    case 5:
      return XCommon::CheckLocalNewServerEx();
    case 6:
      // The check puts the user's own profile right as it looks: what it answers counts.
      return XCommon::CheckFireFoxSSLCerts();
    case 7:
      return XCommon::CheckHttpsRootCert();
    default:
      return kNotExamined;
  }
}

void ACheckingListDlg::ItemStarting(unsigned long run, CheckTreeItemInfo* item, int percent) {
  if (run != m_checkRun) return;
  // From here until ItemChecked the item is in none of the result lists. Items that a cancelled
  // run does not reach stay in m_uncheckedItems and lower the score.
  m_uncheckedItems.removeOne(item);
  SetRowIcon(item, QString::fromLatin1(kWaiting));
  m_tree->update();
  emit CurrentCheckValue(percent, item->strDesc);
}

void ACheckingListDlg::ItemChecked(unsigned long run, CheckTreeItemInfo* item, int result) {
  if (run != m_checkRun) return;
  item->result = result;
  switch (result) {
    case CHECK_NORMAL:
      SetRowIcon(item, QString::fromLatin1(kUsual));
      m_normalItems.append(item);
      break;
    case CHECK_REPAIRED:
      m_repairedItems.append(item);
      break;
    case CHECK_FAILED:
      SetRowIcon(item, QString::fromLatin1(item->nOptional == 1 ? kWarning : kUnusual));
      m_failedItems.append(item);
      break;
    case CHECK_NEED_REPAIR:
      // The size before the append is the item's position: the first item to repair gets "0", the
      // second "1". Its row keeps the waiting picture until UpdateCheckTree regroups the tree.
      item->strIndex = QString::number(m_repairItems.size());
      m_repairItems.append(item);
      break;
    default:
      // Not examined (an item without its record): it stays out of every result list and so
      // counts with the items not examined.
      m_uncheckedItems.append(item);
      break;
  }
  m_tree->update();
}

void ACheckingListDlg::SetRowIcon(CheckTreeItemInfo* item, const QString& picture) {
  if (item->pTreeItem) item->pTreeItem->setIcon(0, QIcon(picture));
}

void ACheckingListDlg::StartDoRepair() {
  m_checkState = 2;
  m_repairCount = m_repairItems.size();
  // A cancel can arrive after the thread's last item but before this call; m_isBreak then leads to
  // the result instead of a repair.
  if (m_repairCount > 0 && !m_isBreak) {
    UpdateCheckTree();
    StartRepair();
  } else {
    ShowCheckResult();
  }
}

void ACheckingListDlg::BreakCheck() {
  m_isBreak = true;
  if (m_checkState == 1) {
    // The thread stops before its next item, or ends its phase with the last one; either way
    // one result follows.
    m_threadCheck->SetBreak();
    return;
  }
  // Outside the check phase no signal from the thread is to be expected, so the result is shown
  // directly, also when a repair is under way.
  ShowCheckResult();
}

void ACheckingListDlg::ShowCheckResult() {
  m_checkState = 2;
  CloseRepairRun();
  UpdateCheckTree();
  EmitScore();
}

void ACheckingListDlg::EmitScore() {
  const int n = m_allItems.size();
  // With 10 items, one failed and one not examined, good is 8 and the signal carries 80 and 1:
  // items not examined or still to repair lower the score without counting as failures.
  const int good = n - m_failedItems.size() - m_uncheckedItems.size() - m_repairItems.size();
  const int score = syscheck::CheckScore(good, n);
  // What the result page shows, also for whoever reads the log after a user's report.
  qDebug() << "check result: score" << score << "failed" << m_failedItems.size();
  emit ResultScore(score, m_failedItems.size());
}

void ACheckingListDlg::UpdateCheckTree() {
  m_tree->clear();
  // clear() has deleted the rows, so the old pointers would dangle. The rows made below are not
  // stored in pTreeItem, which stays null and makes SetRowIcon do nothing until the next run lists
  // the items anew.
  for (CheckTreeItemInfo* item : m_allItems) item->pTreeItem = nullptr;
  struct Group {
    const QList<CheckTreeItemInfo*>* list;
    int kind;
    const char* picture;
  };
  // The groups appear in this order, with open items at the top and normal ones last. kind is the
  // number CheckResultTitle expects, and each row takes its group's picture, whatever SetRowIcon
  // showed before.
  const Group groups[] = {
      {&m_repairItems, 4, kUnusual}, {&m_uncheckedItems, 3, kWarning},
      {&m_failedItems, 2, kUnusual}, {&m_repairedItems, 1, kWarning},
      {&m_normalItems, 0, kUsual},
  };
  for (const Group& group : groups) {
    if (group.list->isEmpty()) continue;
    auto* heading = new QTreeWidgetItem(m_tree);
    m_tree->setItemWidget(heading, 0, new CheckResultTitle(group.list->size(), group.kind, this));
    for (CheckTreeItemInfo* item : *group.list) {
      auto* child = new QTreeWidgetItem(heading, QStringList(item->strDesc));
      child->setIcon(0, QIcon(QString::fromLatin1(group.picture)));
    }
    heading->setExpanded(true);
  }
  m_tree->update();
}
