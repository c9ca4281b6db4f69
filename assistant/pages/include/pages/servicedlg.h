#pragma once
// The service hall: tiles that lead to the maker's services.
#include <QWidget>

class ServiceDlg : public QWidget {
  Q_OBJECT
 public:
  explicit ServiceDlg(QWidget* parent = nullptr);

 public slots:
  void openHomeUrl();
};
