#pragma once
// The operation cell of one row of the driver table: "安装" or "卸载", whichever the row offers.
#include <QWidget>

class QPushButton;

class DriverOprItem : public QWidget {
  Q_OBJECT
 public:
  explicit DriverOprItem(QWidget* parent = nullptr);

  // Shows the button of the offered operation only.
  void SetInstallState(bool isInstall, int nIndex);
  // While a started setup or uninstaller is at work the cell takes no second press.
  void SetBusy(bool busy);

  bool IsInstall() const { return isInstall_; }
  QPushButton* InstallButton() const { return install_; }
  QPushButton* UninstallButton() const { return uninstall_; }

 signals:
  void Signal_Install(bool isInstall, int nIndex);

 public slots:
  void SendInstall();

 private:
  bool isInstall_ = true;
  int nIndex_ = 0;
  QPushButton* install_;
  QPushButton* uninstall_;
};
