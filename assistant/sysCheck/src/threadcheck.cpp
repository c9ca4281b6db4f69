#include "syscheck/threadcheck.h"

#include <QDebug>

#include "syscheck/acheckinglistdlg.h"
#include "syscheck/quit_flag.h"

ThreadCheck::ThreadCheck(ACheckingListDlg* list) : m_list(list) {}

void ThreadCheck::SetItems(unsigned long run, QVector<CheckTreeItemInfo*> items) {
  m_run = run;
  m_break = false;
  m_items = std::move(items);
}

void ThreadCheck::SetBreak() { m_break = true; }

void ThreadCheck::run() {
  for (int i = 0; i < m_items.size(); ++i) {
    if (g_qQuitApp) {
      qDebug() << "g_qQuitApp = true, close app********";
      return;
    }
    if (m_break.exchange(false)) {
      emit BreakCheck();
      return;
    }
    m_list->CheckOneItem(m_run, i + 1, m_items.size(), m_items[i]);
  }
  // A break asked during the last item is answered by the end of the phase, which then shows the
  // result: one result either way.
  m_break = false;
  qDebug() << "ThreadCheck()  ==== SIGNAL =====>ShowCheckResult()";
  emit StartDoRepair();
}
