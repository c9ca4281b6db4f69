#pragma once
// The page shown on the certificate tab while no certificate is known, in its place until the
// certificate pages are built.
#include <QWidget>

class ACertInfoDlg : public QWidget {
  Q_OBJECT
 public:
  explicit ACertInfoDlg(QWidget* parent = nullptr);
};
