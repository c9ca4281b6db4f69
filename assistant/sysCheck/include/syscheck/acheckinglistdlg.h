#pragma once
// The lower half of the check page: the tree of check items. It knows what the PC must pass,
// runs the items on its check thread, sorts each into its group, reports progress and a score,
// and hands what a repair can fix to the repair program at once, following its answers.
// Every list and widget change happens on the GUI thread; the check thread only computes results
// and hands them over through queued calls.
#include <QList>
#include <QMutex>
#include <QString>
#include <QVector>
#include <QWidget>
#include <atomic>
#include <memory>
#include <vector>

#include "module_records.h"
#include "syscheck/checktreeiteminfo.h"

class IMainWindowServices;
class QTimer;
class QTreeWidget;
class ThreadCheck;

class ACheckingListDlg : public QWidget {
  Q_OBJECT
  friend class ThreadCheck;

 public:
  // How long a repair run waits for the next answer of the repair program before the items still
  // waiting count as failed: a driver setup alone may take two minutes.
  static constexpr int kRepairQuietMs = 180000;
  // Run numbers travel with at most nine digits.
  static constexpr unsigned long kRepairRunSpan = 1000000000UL;

  explicit ACheckingListDlg(QWidget* parent = nullptr);
  ~ACheckingListDlg() override;

  void SetMainWnd(IMainWindowServices* wnd);
  // 0 before the first run, 1 while the check thread runs, 2 from the end of the check phase on.
  std::atomic<int> m_checkState{0};

  // A repair run of this page waits for the repair program's answers.
  bool RepairWaiting() const;
  void SetRepairQuietMs(int ms);
  // The pauses of each item (10 ms after its progress, 100 ms after its check) let the progress
  // be followed; tests shorten them.
  void SetItemPauses(int beforeMs, int afterMs);

  // What the page holds, for those who look at it.
  QTreeWidget* Tree() const { return m_tree; }
  const QList<CheckTreeItemInfo*>& AllItems() const { return m_allItems; }
  const QList<CheckTreeItemInfo*>& UncheckedItems() const { return m_uncheckedItems; }
  const QList<CheckTreeItemInfo*>& NormalItems() const { return m_normalItems; }
  const QList<CheckTreeItemInfo*>& RepairedItems() const { return m_repairedItems; }
  const QList<CheckTreeItemInfo*>& FailedItems() const { return m_failedItems; }
  const QList<CheckTreeItemInfo*>& RepairItems() const { return m_repairItems; }
  ThreadCheck* CheckThread() const { return m_threadCheck; }
  // The command text of the current repair run (empty before the first).
  QString RepairCommand() const { return m_repairCommand; }
  unsigned long RepairRun() const { return m_repairRun; }
  // Breaks a run under way and waits (bounded) for the check thread to end; false when it did not.
  bool StopCheckThread();

 public slots:
  void OnStartCheck();
  void ReCheck();
  void InsertKeyStartCheck();
  void CheckThreadStart();
  void StartDoRepair();
  void BreakCheck();
  void ShowCheckResult();
  void UpdateCheckTree();
  void StartRepair();
  void RepairResult(QString strResult);
  // The repair-message thread could not deliver this command text: when it is the current run's,
  // its waiting items failed.
  void RepairDeliveryFailed(QString command);

 signals:
  void CurrentCheckValue(int nValue, QString strDesc);
  void ResultScore(int nScore, int nFailed);
  void Sig_StartRepair();
  void Sig_CurrentRepairValue(int nValue, QString strDesc);

 protected:
  // The check of one item by its kind, on the check thread; a class that overrides it stops the
  // check thread in its own destructor.
  virtual int RunCheck(const CheckTreeItemInfo& item);

 private:
  void BuildCheckList();
  void GetNeedCheckDriverList();
  void GetCheckDriverInfoList();
  void StartRun();
  // On the check thread: one item, its check, and the queued hand-over of its result.
  void CheckOneItem(unsigned long run, int nIndex, int total, CheckTreeItemInfo* checkItem);
  // On the GUI thread, queued from the check thread.
  void ItemStarting(unsigned long run, CheckTreeItemInfo* item, int percent);
  void ItemChecked(unsigned long run, CheckTreeItemInfo* item, int result);
  void SetRowIcon(CheckTreeItemInfo* item, const QString& picture);
  void EmitScore();
  void ReportRepairProgress();
  // Every item still waiting for a repair counts as failed (the closing answer, a failed
  // delivery, an answer that never came).
  void FailWaitingItems();
  void CloseRepairRun();

  IMainWindowServices* m_mainWnd = nullptr;
  QTreeWidget* m_tree = nullptr;
  QMutex m_mutex;
  QVector<t_driver_info> m_driverList;
  QVector<t_driver_info> m_addedDriverList;
  QVector<t_driver_info> m_newDriverList;
  QVector<t_ie_settings> m_ieSettingList;
  QVector<t_trust_site> m_trustSiteList;
  std::vector<std::unique_ptr<CheckTreeItemInfo>> m_items;  // owns every item
  QList<CheckTreeItemInfo*> m_allItems;
  QList<CheckTreeItemInfo*> m_uncheckedItems;
  QList<CheckTreeItemInfo*> m_normalItems;
  QList<CheckTreeItemInfo*> m_repairedItems;
  QList<CheckTreeItemInfo*> m_failedItems;
  QList<CheckTreeItemInfo*> m_repairItems;
  int m_repairCount = 0;
  bool m_isBreak = false;
  ThreadCheck* m_threadCheck = nullptr;
  // The check run whose results are taken; results of an earlier run are dropped.
  unsigned long m_checkRun = 0;
  // The repair run whose answers are taken: numbered from the page's start time in seconds
  // (within the span), so that runs do not repeat within the repair program's life.
  unsigned long m_repairRun = 0;
  bool m_repairOpen = false;
  QString m_repairCommand;
  QTimer* m_repairQuiet = nullptr;
  std::atomic<int> m_pauseBeforeMs{10};
  std::atomic<int> m_pauseAfterMs{100};
};
