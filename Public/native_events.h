#pragma once
// What a Qt program of the suite receives from outside as Windows sends it to a native window:
// messages to a window found by its title, and the USB device events it registered for. Both are
// delivered on the thread that made the object (the GUI thread), from its event loop, as Windows
// delivers them to the window procedure.
#include <QObject>
#include <QString>
#include <memory>

#include "platform/usb.h"
#include "platform/winmsg.h"

class QSocketNotifier;

class NativeWindow : public QObject {
  Q_OBJECT
 public:
  explicit NativeWindow(QObject* parent = nullptr);
  ~NativeWindow() override;

  // Makes the window findable by `title`; every message goes to `handler`, whose result the
  // sender gets. False when a live window bears that title. `check` and `refused`: a further test
  // of the senders (platform::winmsg::Window::setSenderCheck).
  bool open(const QString& title, platform::winmsg::Handler handler,
            platform::winmsg::SenderCheck check = nullptr,
            platform::winmsg::RefusalNote refused = nullptr);
  void close();
  bool isOpen() const;

 private:
  std::unique_ptr<platform::winmsg::Window> window_;
  QSocketNotifier* notifier_ = nullptr;
};

// The device-interface notifications of the USB device class (RegisterDeviceNotification).
class UsbNotifier : public QObject {
  Q_OBJECT
 public:
  explicit UsbNotifier(QObject* parent = nullptr);
  ~UsbNotifier() override;

  // True when the notifications are registered; they last as long as the object.
  bool start();

 signals:
  void deviceArrived(const QString& path);
  void deviceRemoved(const QString& path);

 private:
  platform::usb::DeviceWatch watch_;
  QSocketNotifier* notifier_ = nullptr;
};
