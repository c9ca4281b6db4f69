#pragma once
// The service hall: tiles that lead to the maker's services.
#include <QWidget>

class SelfButton;

class ServiceDlg : public QWidget {
  Q_OBJECT
 public:
  explicit ServiceDlg(QWidget* parent = nullptr);

  SelfButton* AppTile() const { return app_; }
  SelfButton* HomeTile() const { return home_; }

 public slots:
  void openHomeUrl();

 private:
  SelfButton* app_;
  SelfButton* home_;
};
