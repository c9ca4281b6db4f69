#pragma once
// The strip along the bottom of the main window: the product name, a link to the maker's web site
// and the installed version.
#include <QWidget>

class QLabel;
class QPushButton;

class BottomDlg : public QWidget {
  Q_OBJECT

 public:
  explicit BottomDlg(QWidget* parent = nullptr);

  QLabel* NameLabel() const { return name_; }
  QPushButton* SiteButton() const { return site_; }
  QLabel* VersionLabel() const { return version_; }

 public slots:
  void OpenHomeUrl();

 private:
  QLabel* name_;
  QPushButton* site_;
  QLabel* version_;
};
