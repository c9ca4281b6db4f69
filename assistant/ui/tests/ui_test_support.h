#pragma once
// Helpers of the window-part tests: mouse events with explicit positions, the scaling of a test
// and pixel reading.
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

class QWidget;

namespace uitest {

// Delivers one mouse event as the platform would: `global` is the cursor's screen position and
// `held` the buttons down after the event.
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint local, QPoint global,
               Qt::MouseButtons held);
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint local, QPoint global);
// Same, with the global position derived from the widget's own mapping.
void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint local);
void SendEnter(QWidget* w);
void SendLeave(QWidget* w);

// Lays out the following widgets as on a screen of this size (1920 x 1080 again when it goes).
class ScreenScope {
 public:
  explicit ScreenScope(QSize screen);
  ~ScreenScope();
  ScreenScope(const ScreenScope&) = delete;
  ScreenScope& operator=(const ScreenScope&) = delete;
};

// The widget rendered as it shows, with transparency kept for translucent windows.
QImage Grab(QWidget* w);

// The relative luminance (0..255) of a colour.
int Luma(QColor c);

// Files the tests write below the build tree's screenshots folder; returns the path.
QString ScreenshotPath(const QString& name);

}  // namespace uitest
