#pragma once
// The certificate tab's page while no token is inserted: it asks for one.
#include <QDialog>

class ACertInfoDlg : public QDialog {
  Q_OBJECT
 public:
  explicit ACertInfoDlg(QWidget* parent = nullptr);
};
