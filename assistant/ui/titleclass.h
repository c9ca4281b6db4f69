#pragma once
// The main window's title bar: logo, title, the settings, minimise and close buttons, and the
// four page tabs with the long logo. It only reports the user's choices; the window switches.
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class PushButtonClass;
class XButton;

class TitleClass : public QWidget {
  Q_OBJECT

 public:
  explicit TitleClass(QWidget* parent = nullptr);

  // The tab buttons, index 0 to 3 ("检测", "证书", "公告", "服务大厅").
  const QList<XButton*>& Tabs() const { return tabs_; }

 signals:
  void showMainMenu();
  void showMin();
  void closeWidget();
  void turnPage(int current_page);

 public slots:
  // Selects the tab whose index the text holds (a text that is no number means 0) and reports it.
  void turnPage(QString current_page);
  // Selects the tab without reporting anything.
  void SetIndexFocus(int nIndex);

 private:
  void Select(int index);

  QLabel* title_;
  PushButtonClass* settingButton_;
  PushButtonClass* minButton_;
  PushButtonClass* closeButton_;
  QLabel* longLogo_;
  QList<XButton*> tabs_;
};
