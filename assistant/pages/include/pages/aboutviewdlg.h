#pragma once
// The about page: the program's name, version and maker.
#include <QWidget>

class AboutViewDlg : public QWidget {
  Q_OBJECT
 public:
  explicit AboutViewDlg(QWidget* parent = nullptr);
};
