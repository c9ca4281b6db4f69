// The repair phase of the check list: the hand-over of the waiting items to the repair program
// and its answers, which are taken only from the run they belong to.
#include <QDebug>
#include <QTimer>
#include <vector>

#include "assistant/main_window_services.h"
#include "maintenance/repair_protocol.h"
#include "syscheck/acheckinglistdlg.h"
#include "syscheck/check_arithmetic.h"

namespace protocol = maintenance::protocol;

namespace {

// The name comes from whichever detail the item carries. If more than one were set, the last one
// tested here would win.
protocol::Item ProtocolItem(const CheckTreeItemInfo& item) {
  protocol::Item out;
  out.type = item.nItemType;
  out.hasRecord = item.HasRecord();
  if (item.driver) out.name = item.driver->vidpid.toStdString();
  if (item.ieSetting) out.name = item.ieSetting->id.toStdString();
  if (item.trustSite) out.name = item.trustSite->id.toStdString();
  return out;
}

}  // namespace

bool ACheckingListDlg::RepairWaiting() const { return m_repairOpen && !m_isBreak; }

// Once closed, RepairResult and RepairDeliveryFailed ignore whatever still arrives for the run.
// The waiting items stay in m_repairItems.
void ACheckingListDlg::CloseRepairRun() {
  m_repairOpen = false;
  m_repairQuiet->stop();
}

void ACheckingListDlg::StartRepair() {
  m_isBreak = false;
  // An empty list only clears the break flag: no signal, no new run and no score.
  if (m_repairItems.isEmpty()) return;
  emit Sig_StartRepair();
  m_repairCount = m_repairItems.size();
  std::vector<protocol::Item> items;
  for (const CheckTreeItemInfo* item : m_repairItems) items.push_back(ProtocolItem(*item));
  // A new number for each run lets late answers of an earlier one be told apart. It stays below
  // kRepairRunSpan and then wraps to 0.
  m_repairRun = (m_repairRun + 1) % kRepairRunSpan;
  m_repairCommand = QString::fromStdString(protocol::commandText(m_repairRun, items));
  emit Sig_CurrentRepairValue(syscheck::ProgressPercent(1, m_repairCount),
                              m_repairItems.first()->strDesc);
  qDebug() << "startRepairCheck: cmd=" << m_repairCommand;
  // The run is open before the command goes out, otherwise an answer or a delivery failure
  // arriving during the call would be dropped.
  m_repairOpen = true;
  m_repairQuiet->start();
  if (!m_mainWnd || !m_mainWnd->StartRepairCheckInfo(m_repairCommand)) {
    qDebug() << "StartRepairCheckInfo faild";
    BreakCheck();
  }
}

void ACheckingListDlg::RepairResult(QString strResult) {
  if (m_isBreak) {
    qDebug() << "Now is break，so dont deal result.";
    return;
  }
  qDebug() << "Recive Repair Result:" << strResult;
  const protocol::SplitAnswer split = protocol::splitAnswer(strResult.toStdString());
  qDebug() << "strIndex=" << QString::fromStdString(split.index)
           << ",strCheckCr=" << QString::fromStdString(split.word);
  const auto answer = protocol::answerOfRun(m_repairRun, strResult.toStdString());
  if (!m_repairOpen || !answer) {
    qDebug() << "not an answer of the current repair run, ignored";
    return;
  }
  // Each accepted answer restarts the timer, so it measures the silence since the last answer and
  // not the length of the run.
  m_repairQuiet->start();
  // The run has ended, so the items still waiting can expect no answer and count as failed.
  if (answer->over) {
    FailWaitingItems();
    return;
  }
  if (!m_repairItems.isEmpty()) {
    for (int i = 0; i < m_repairItems.size(); ++i) {
      CheckTreeItemInfo* item = m_repairItems[i];
      // The answer's index is tied to the run, so the item's own index goes through runIndex
      // before the two are compared.
      if (protocol::runIndex(m_repairRun, item->strIndex.toULong()) != answer->index) continue;
      // Removing shifts the later items, so the loop has to end after this match.
      m_repairItems.removeAt(i);
      (answer->repaired ? m_repairedItems : m_failedItems).prepend(item);
      UpdateCheckTree();
      break;
    }
    ReportRepairProgress();
  }
  if (m_repairItems.isEmpty()) {
    m_repairQuiet->stop();
    EmitScore();
  }
}

void ACheckingListDlg::ReportRepairProgress() {
  if (m_repairItems.isEmpty()) {
    emit Sig_CurrentRepairValue(100, QString());
    return;
  }
  // Position of the item now being repaired, counted from 1: with 4 items handed over and 3 still
  // waiting it is 4 - 3 + 1 = 2, shown as 50%.
  const int position = m_repairCount - m_repairItems.size() + 1;
  emit Sig_CurrentRepairValue(syscheck::ProgressPercent(position, m_repairCount),
                              m_repairItems.first()->strDesc);
}

// Moves all waiting items to the failed ones before the score is sent, so one score covers them
// all. With nothing waiting the score is still sent.
void ACheckingListDlg::FailWaitingItems() {
  m_repairQuiet->stop();
  if (!m_repairItems.isEmpty()) {
    for (CheckTreeItemInfo* item : m_repairItems) m_failedItems.prepend(item);
    m_repairItems.clear();
    UpdateCheckTree();
    ReportRepairProgress();
  }
  EmitScore();
}

void ACheckingListDlg::RepairDeliveryFailed(QString command) {
  // A failure can be reported late. Without comparing the command, one from an earlier run would
  // fail the items of the current run.
  if (!RepairWaiting() || command != m_repairCommand) return;
  qWarning() << "the repair program could not be reached, the waiting items failed";
  FailWaitingItems();
}
