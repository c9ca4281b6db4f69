/*
 * Joins the check list to the two bands above it, of which one is shown at a time. A start shows
 * the progress band, starts the list and stores the time; the list's CurrentCheckValue then feeds
 * that band until ResultScore brings the result band in its place. The repair program's answers
 * pass straight through to the list. The results of a run come back through the event loop, so the
 * start time is stored before CheckResult shows it.
 */
#include "syscheck/achecing.h"

#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "syscheck/acheckinglistdlg.h"
#include "syscheck/acheckingprogress.h"
#include "syscheck/acheckingresult.h"
#include "xcommon.h"

AChecing::AChecing(QWidget* parent) : QDialog(parent) {
  m_progress = new ACheckingProgress;
  m_result = new ACheckingResult;
  auto* top = new QHBoxLayout;
  top->addWidget(m_progress);
  top->addWidget(m_result);
  m_result->hide();

  m_checkListDlg = new ACheckingListDlg;
  auto* list = new QHBoxLayout;
  list->addStretch();
  list->addWidget(m_checkListDlg);
  list->addStretch();

  auto* column = new QVBoxLayout;
  column->addSpacing(AdjustSize::AdjustHeight(10));
  column->addLayout(top);
  column->addLayout(list);
  column->addSpacing(AdjustSize::AdjustHeight(10));
  setLayout(column);

  connect(m_checkListDlg, &ACheckingListDlg::CurrentCheckValue, this, &AChecing::Checking);
  connect(m_checkListDlg, &ACheckingListDlg::ResultScore, this, &AChecing::CheckResult);
  // One click reaches both slots in the order connected: ReCheck starts the run, then the progress
  // band's own Recheck runs. That is why ReCheck below does not call it, as StartCheck does.
  connect(m_result, &ACheckingResult::Signal_Recheck, this, &AChecing::ReCheck);
  connect(m_result, &ACheckingResult::Signal_Recheck, m_progress, &ACheckingProgress::Recheck);
  connect(m_progress, &ACheckingProgress::BreakCheck, m_checkListDlg,
          &ACheckingListDlg::BreakCheck);
  connect(m_checkListDlg, &ACheckingListDlg::Sig_StartRepair, m_progress,
          &ACheckingProgress::StartRepair);
  connect(m_checkListDlg, &ACheckingListDlg::Sig_CurrentRepairValue, m_progress,
          &ACheckingProgress::CurrentRepairValue);
}

// The list needs the pointer too, since its checks call the main window from the check thread.
void AChecing::SetMainWnd(IMainWindowServices* wnd) {
  m_mainWnd = wnd;
  m_checkListDlg->SetMainWnd(wnd);
}

bool AChecing::RepairWaiting() const { return m_checkListDlg->RepairWaiting(); }

void AChecing::RepairResult(QString answer) { m_checkListDlg->RepairResult(std::move(answer)); }

void AChecing::RepairDeliveryFailed(QString command) {
  m_checkListDlg->RepairDeliveryFailed(std::move(command));
}

void AChecing::ShowProgress() {
  m_result->hide();
  m_progress->show();
}

void AChecing::StoreCheckTime() {
  m_strCheckTime = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss");
  XCommon::WriteLastCheckTime(m_strCheckTime);
}

void AChecing::StartCheck() {
  m_progress->CurrentCheckValue(0, QString());
  m_progress->Recheck();
  ShowProgress();
  m_checkListDlg->OnStartCheck();
  StoreCheckTime();
}

void AChecing::ReCheck() {
  m_progress->CurrentCheckValue(0, QString());
  m_checkListDlg->ReCheck();
  ShowProgress();
  StoreCheckTime();
}

void AChecing::InsertKeyCheck() {
  qDebug() << "start InsertKeyCheck";
  qDebug() << " juedg now check State.... m_checkListDlg->m_checkState="
           << m_checkListDlg->m_checkState.load();
  // A call during a run leaves that run, its progress and its stored time untouched. In state 2 a
  // new run starts even if a repair is still waiting for answers.
  if (m_checkListDlg->m_checkState == 1) {
    qDebug() << "now is checking so, jump this check....";
  } else {
    m_progress->CurrentCheckValue(0, QString());
    m_progress->Recheck();
    ShowProgress();
    m_checkListDlg->InsertKeyStartCheck();
    qDebug() << "in InsertKeyCheck";
    StoreCheckTime();
  }
  qDebug() << "end InsertKeyCheck";
}

void AChecing::Checking(int nValue, QString strDsp) {
  m_progress->CurrentCheckValue(nValue, std::move(strDsp));
}

void AChecing::CheckResult(int nScroe, int nErrCount) {
  m_result->SetCheckResult(nScroe, nErrCount);
  m_progress->hide();
  m_result->show();
  // This is the time the run started, not the time it ended.
  m_result->SetLastCheckTime(m_strCheckTime);
  emit RefreshCertDlg();
}
