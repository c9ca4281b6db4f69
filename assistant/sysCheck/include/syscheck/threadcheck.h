#pragma once
// The check thread: runs the items of one run one after the other and reports through queued
// signals; it never touches a widget or the page's lists.
#include <QThread>
#include <QVector>
#include <atomic>

class ACheckingListDlg;
struct CheckTreeItemInfo;

class ThreadCheck : public QThread {
  Q_OBJECT
 public:
  explicit ThreadCheck(ACheckingListDlg* list);

  // The items of the next run, in run order; set while the thread does not run.
  void SetItems(unsigned long run, QVector<CheckTreeItemInfo*> items);
  void SetBreak();

 signals:
  void StartDoRepair();
  void BreakCheck();

 protected:
  void run() override;

 private:
  ACheckingListDlg* m_list;
  std::atomic<bool> m_break{false};
  unsigned long m_run = 0;
  QVector<CheckTreeItemInfo*> m_items;
};
