#pragma once
// The assistant's icon in the notification area, with the entries "打开" and "退出".
#include <QSystemTrayIcon>
#include <memory>

class QAction;
class QMenu;

class TraySystem : public QSystemTrayIcon {
  Q_OBJECT

 public:
  explicit TraySystem(QObject* parent = nullptr);
  ~TraySystem() override;

  QMenu* Menu() const { return menu_.get(); }
  QAction* OpenAction() const { return open_; }
  QAction* ExitAction() const { return exit_; }

 signals:
  void showWidget();
  void quitApp();

 protected:
  // Places the menu, as it shows, at the cursor by its real size.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A context menu has no parent widget; the icon owns it and removes it with itself.
  std::unique_ptr<QMenu> menu_;
  QAction* open_;
  QAction* exit_;
};
