#pragma once
// The settings page: the version row, the two start switches and the driver table.
#include <QString>
#include <QWidget>

class DriverTableDlg;
class Estrovel;
class IMainWindowServices;
class QPushButton;
class QScrollArea;
class SwitchControl;

class SettingTopDlg : public QWidget {
  Q_OBJECT
 public:
  explicit SettingTopDlg(QWidget* parent = nullptr);
  // Stores the window and connects its Sig_CheckVersionResult(QString, bool) to ShowVersionResult.
  void SetMainWnd(IMainWindowServices* wnd);
  void SetDriverModule(Estrovel* module);
  void RefreshDriverTable();
  void RefreshSwitchState();

  SwitchControl* AutoStartSwitch() const { return autoStart_; }
  SwitchControl* UkeyStartSwitch() const { return ukeyStart_; }
  QPushButton* CheckVersionButton() const { return checkVersion_; }
  DriverTableDlg* DriverTable() const { return driverTable_; }
  QScrollArea* ScrollArea() const { return scroll_; }

  // The scroll area's rules, in the form that the style sheet parser takes whole.
  static QString ScrollAreaStyleSheet();

 public slots:
  void ShowVersionResult(QString msg, bool result);
  void UpdataAutoStart(bool isChecked);
  void UpdataUkeyStart(bool isChecked);
  void DoUpdate();
  void SetUpdateBtn();

 private:
  QPushButton* checkVersion_;
  SwitchControl* autoStart_;
  SwitchControl* ukeyStart_;
  DriverTableDlg* driverTable_;
  QScrollArea* scroll_;
  bool autoStartOn_ = false;
  bool ukeyStartOn_ = false;
  IMainWindowServices* mainWnd_ = nullptr;
};
