#pragma once
// The check start page, in its place until the check pages are built: it only offers the start.
#include <QWidget>

class ASysCheckDlg : public QWidget {
  Q_OBJECT
 public:
  explicit ASysCheckDlg(QWidget* parent = nullptr);

 signals:
  void Signal_StartCheck();
};
