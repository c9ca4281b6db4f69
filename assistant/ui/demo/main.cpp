// A small program to look at the window parts: the sample window with its title bar and bottom
// bar, the main menu, the message box and the tray icon.
//   velmora_ui_demo [--big] [--force-shadow] [--screenshot FILE] [--auto-close]
// --big lays the parts out as on a 3840 x 2160 screen; --force-shadow draws the translucent shadow
// even on a screen without a compositing manager; --screenshot saves the window once it is on
// the screen; --auto-close ends the program once the window has been shown.
#include <QApplication>
#include <QCommandLineParser>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <memory>

#include "adjustsize.h"
#include "mainmenu.h"
#include "samplewindow.h"
#include "shadowpanel.h"
#include "titleclass.h"
#include "traysystem.h"
#include "uilook.h"
#include "xmessagebox.h"

namespace {

// Runs `then` once the window is exposed on the screen (no fixed waits).
class ExposeWatcher : public QObject {
 public:
  ExposeWatcher(QWindow* window, std::function<void()> then)
      : window_(window), then_(std::move(then)) {
    window_->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed() && then_) {
      auto then = std::move(then_);
      then_ = nullptr;
      QTimer::singleShot(0, this, then);
    }
    return false;
  }

 private:
  QWindow* window_;
  std::function<void()> then_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption big("big", "Lay out as on a 3840 x 2160 screen.");
  QCommandLineOption screenshot("screenshot", "Save the window to FILE once shown.", "FILE");
  QCommandLineOption autoClose("auto-close", "Quit once the window has been shown.");
  QCommandLineOption forceShadow("force-shadow", "Draw the shadow even without a compositor.");
  parser.addOptions({big, forceShadow, screenshot, autoClose});
  parser.process(app);

  uilook::InstallFontFallbacks();
  app.setFont(uilook::ApplicationFont());
  app.setStyleSheet(uilook::ApplicationStyleSheet());
  shadowpanel::ForceShadow(parser.isSet(forceShadow));
  if (parser.isSet(big))
    AdjustSize::SetScreenSize(QSize(3840, 2160));
  else
    AdjustSize::AdjustGuiSize();

  SampleWindow window;
  MainMenu menu;
  TraySystem tray(&window);
  tray.show();

  auto* sample = new QPushButton(QStringLiteral("显示提示框"), window.PageArea());
  // Room around the text: the fallback CJK font runs wider than the style's button hint allows.
  sample->resize(sample->sizeHint() + QSize(AdjustSize::AdjustWidth(16), 0));
  sample->move(AdjustSize::AdjustWidth(20), AdjustSize::AdjustHeight(20));
  QObject::connect(sample, &QPushButton::clicked, [] {
    XMessageBox box;
    box.SetText(QStringLiteral("打开升级程序失败！请到官网手动下载最新版本程序！"));
    box.exec();
  });

  TitleClass* title = window.Title();
  QObject::connect(title, &TitleClass::showMainMenu, [&] {
    QPoint corner = window.rect().topRight();
    corner.rx() -= AdjustSize::AdjustWidth(90);
    corner.ry() += AdjustSize::AdjustHeight(35);
    menu.exec(window.mapToGlobal(corner));
  });
  QObject::connect(title, &TitleClass::showMin, &window, &QWidget::showMinimized);
  QObject::connect(title, &TitleClass::closeWidget, &app, &QApplication::quit);
  QObject::connect(&tray, &TraySystem::showWidget, [&] {
    window.showNormal();
    window.raise();
    window.activateWindow();
  });
  QObject::connect(&tray, &TraySystem::quitApp, &app, &QApplication::quit);
  title->SetIndexFocus(0);

  window.show();
  std::unique_ptr<ExposeWatcher> watcher;
  if (parser.isSet(screenshot) || parser.isSet(autoClose)) {
    const QString file = parser.value(screenshot);
    const bool quit = parser.isSet(autoClose);
    watcher = std::make_unique<ExposeWatcher>(window.windowHandle(), [&window, file, quit] {
      if (!file.isEmpty() && !window.grab().save(file)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
        QApplication::exit(1);
        return;
      }
      if (quit) {
        window.close();
        QApplication::quit();
      }
    });
  }
  return app.exec();
}
