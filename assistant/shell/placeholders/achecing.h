#pragma once
// The check page, in its place until the check pages are built: the window's calls arrive and
// are logged; no check runs, so no repair answer is awaited.
#include <QString>
#include <QWidget>

class IMainWindowServices;

class AChecing : public QWidget {
  Q_OBJECT
 public:
  explicit AChecing(QWidget* parent = nullptr);

  void SetMainWnd(IMainWindowServices* wnd);
  void StartCheck();
  void InsertKeyCheck();
  // Whether a repair run waits for the repair program's answers.
  bool RepairWaiting() const;
  void RepairResult(QString answer);

 signals:
  void RefreshCertDlg();

 private:
  IMainWindowServices* wnd_ = nullptr;
};
