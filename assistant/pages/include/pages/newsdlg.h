#pragma once
// The notice page: a web view of the maker's notice pages.
#include <QString>
#include <QWidget>

class NewsDlg : public QWidget {
  Q_OBJECT
 public:
  explicit NewsDlg(QWidget* parent = nullptr);
  // Loads the address into the view, shows it and repaints the page.
  void LoadUrl(QString url);
};
