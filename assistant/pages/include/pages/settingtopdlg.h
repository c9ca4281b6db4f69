#pragma once
// The settings page: the version row, the two start switches and the driver table.
#include <QString>
#include <QWidget>

class Estrovel;
class IMainWindowServices;

class SettingTopDlg : public QWidget {
  Q_OBJECT
 public:
  explicit SettingTopDlg(QWidget* parent = nullptr);
  // Stores the window and connects its Sig_CheckVersionResult(QString, bool) to ShowVersionResult.
  void SetMainWnd(IMainWindowServices* wnd);
  void SetDriverModule(Estrovel* module);
  void RefreshDriverTable();
  void RefreshSwitchState();

 public slots:
  void ShowVersionResult(QString msg, bool result);
};
