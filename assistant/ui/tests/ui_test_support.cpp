#include "ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QWidget>

#include "adjustsize.h"

namespace uitest {

void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint local, QPoint global,
               Qt::MouseButtons held) {
  QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint local, QPoint global) {
  const bool down = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
  SendMouse(w, type, button, local, global, down ? Qt::MouseButtons(button) : Qt::NoButton);
}

void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint local) {
  SendMouse(w, type, button, local, w->mapToGlobal(local));
}

void SendEnter(QWidget* w) {
  QEnterEvent event(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(w, &event);
}

void SendLeave(QWidget* w) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(w, &event);
}

ScreenScope::ScreenScope(QSize screen) { AdjustSize::SetScreenSize(screen); }

ScreenScope::~ScreenScope() { AdjustSize::SetScreenSize(QSize(1920, 1080)); }

QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

int Luma(QColor c) { return (c.red() * 299 + c.green() * 587 + c.blue() * 114) / 1000; }

QString ScreenshotPath(const QString& name) {
  const QString dir = QStringLiteral(VELMORA_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  return dir + "/" + name;
}

}  // namespace uitest
