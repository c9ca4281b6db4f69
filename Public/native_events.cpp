/*
 * Turns window messages and USB device events, which the platform layer offers through file
 * descriptors, into work on a Qt event loop. A QSocketNotifier watches the descriptor, and its
 * signal makes the object dispatch or take what is waiting. The source is opened before its
 * notifier is made, and closing a window deletes the notifier first, while the descriptor it
 * watches is still there.
 */
#include "native_events.h"

#include <QSocketNotifier>

NativeWindow::NativeWindow(QObject* parent) : QObject(parent) {}

NativeWindow::~NativeWindow() { close(); }

bool NativeWindow::open(const QString& title, platform::winmsg::Handler handler,
                        platform::winmsg::SenderCheck check,
                        platform::winmsg::RefusalNote refused) {
  // The old window goes first, so reopening under the same title does not collide with itself.
  close();
  auto window = std::make_unique<platform::winmsg::Window>(title.toStdString());
  if (check) window->setSenderCheck(std::move(check), std::move(refused));
  if (!window->open(std::move(handler))) return false;
  window_ = std::move(window);
  notifier_ = new QSocketNotifier(window_->fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    if (window_) window_->dispatch();
  });
  return true;
}

void NativeWindow::close() {
  delete notifier_;
  notifier_ = nullptr;
  window_.reset();
}

bool NativeWindow::isOpen() const { return window_ && window_->isOpen(); }

UsbNotifier::UsbNotifier(QObject* parent) : QObject(parent) {}

UsbNotifier::~UsbNotifier() = default;

bool UsbNotifier::start() {
  if (notifier_) return true;
  if (!watch_.open()) return false;
  notifier_ = new QSocketNotifier(watch_.fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    for (const platform::usb::DeviceEvent& e : watch_.take()) {
      const QString path = QString::fromStdString(e.path);
      if (e.arrival)
        emit deviceArrived(path);
      else
        emit deviceRemoved(path);
    }
  });
  return true;
}
