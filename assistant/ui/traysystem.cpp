#include "traysystem.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>

#include "adjustsize.h"

namespace {

// The menu's place for a cursor at `at`: below and right of it where it fits, else above or left
// of it, and never beyond the area a panel leaves free.
QRect BesideCursor(QPoint at, QSize size, const QRect& area) {
  QRect r(at, size);
  if (r.right() > area.right()) r.moveRight(at.x() - 1);
  if (r.bottom() > area.bottom()) r.moveBottom(at.y() - 1);
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

}  // namespace

TraySystem::TraySystem(QObject* parent) : QSystemTrayIcon(parent) {
  setIcon(QIcon(":/Velmora/Resources/skin2/16-16.png"));
  setToolTip(QStringLiteral("证书助手"));

  menu_ = std::make_unique<QMenu>();
  open_ = new QAction(this);
  exit_ = new QAction(this);
  open_->setText(QStringLiteral("打开"));
  exit_->setText(QStringLiteral("退出"));
  menu_->addAction(open_);
  menu_->addAction(exit_);

  menu_->setFixedWidth(AdjustSize::AdjustWidth(120));
  menu_->setStyleSheet(QString(" QMenu::item{ font-size:%1px; height:%2px; }")
                           .arg(AdjustSize::AdjustHeight(15))
                           .arg(AdjustSize::AdjustHeight(22)));

  connect(open_, &QAction::triggered, this, &TraySystem::showWidget);
  connect(exit_, &QAction::triggered, this, &TraySystem::quitApp);

  // The platform places a context menu by its size hint, which the fixed width and the style
  // sheets leave wider than the menu really is: at a corner of the screen it then stood off the
  // cursor or reached past the free area.
  menu_->installEventFilter(this);
  setContextMenu(menu_.get());
}

bool TraySystem::eventFilter(QObject* watched, QEvent* event) {
  if (watched == menu_.get() && event->type() == QEvent::Show) {
    const QPoint cursor = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(cursor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen)
      menu_->setGeometry(BesideCursor(cursor, menu_->size(), screen->availableGeometry()));
  }
  return QSystemTrayIcon::eventFilter(watched, event);
}

TraySystem::~TraySystem() = default;
