#pragma once
// The notice page: a web view of the maker's notice pages. It shows only https pages of the
// maker's host; any other address opens in the system's browser, and an empty one is ignored.
#include <QString>
#include <QWidget>

class QWebView;

class NewsDlg : public QWidget {
  Q_OBJECT
 public:
  explicit NewsDlg(QWidget* parent = nullptr);
  // Loads the address into the view, shows it and repaints the page.
  void LoadUrl(QString url);

 private:
  QWebView* view_;
};
