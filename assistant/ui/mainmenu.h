#pragma once
// The drop-down menu of the title bar's settings button: system settings, the maker's web site
// and about.
#include <QMenu>

class QAction;

class MainMenu : public QMenu {
  Q_OBJECT

 public:
  explicit MainMenu(QWidget* parent = nullptr);

  QAction* SettingAction() const { return setting_; }
  QAction* AboutAction() const { return about_; }
  QAction* WebSiteAction() const { return webSite_; }

 signals:
  void showSetting();
  void showAbout();

 public slots:
  // Opens the maker's web site in the default browser.
  void showPage();

 private:
  QAction* setting_;
  QAction* about_;
  QAction* webSite_;
};
