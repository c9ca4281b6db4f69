#pragma once
// The check page of the main window: the progress view or, once a check has ended, the result
// view at the top, and the check list below. It starts checks for the main window, stores each
// start time as the last check time, and asks for a fresh certificate list after each result.
#include <QDialog>
#include <QString>

class ACheckingListDlg;
class ACheckingProgress;
class ACheckingResult;
class IMainWindowServices;

class AChecing : public QDialog {
  Q_OBJECT
 public:
  explicit AChecing(QWidget* parent = nullptr);

  void SetMainWnd(IMainWindowServices* wnd);

  // The repair program's answers, which the main window hands over while a repair run waits.
  bool RepairWaiting() const;
  void RepairResult(QString answer);

  ACheckingListDlg* CheckList() const { return m_checkListDlg; }
  ACheckingProgress* Progress() const { return m_progress; }
  ACheckingResult* Result() const { return m_result; }
  QString CheckTime() const { return m_strCheckTime; }

 signals:
  void RefreshCertDlg();

 public slots:
  void StartCheck();
  void ReCheck();
  void InsertKeyCheck();
  void Checking(int nValue, QString strDsp);
  void CheckResult(int nScroe, int nErrCount);
  // A command text that the repair-message thread could not deliver.
  void RepairDeliveryFailed(QString command);

 private:
  void ShowProgress();
  void StoreCheckTime();

  ACheckingListDlg* m_checkListDlg;
  ACheckingProgress* m_progress;
  ACheckingResult* m_result;
  QString m_strCheckTime;
  IMainWindowServices* m_mainWnd = nullptr;
};
