#pragma once
// The notification area of a desktop panel, as the system tray protocol of freedesktop.org has
// it: it owns the screen's tray selection, takes the icons that programs dock and shows them in a
// strip of its own, so that a user (the journey) can click them.
#include <xcb/xcb.h>

#include <QList>
#include <QMutex>
#include <atomic>
#include <thread>

namespace xdesktop {

class TrayHost {
 public:
  TrayHost();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool ok() const { return window_ != XCB_NONE; }
  // The icon windows docked so far, oldest first.
  QList<xcb_window_t> Icons() const;

 private:
  void Serve();

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t opcode_ = XCB_ATOM_NONE;
  std::atomic<bool> stop_{false};
  mutable QMutex mutex_;
  QList<xcb_window_t> icons_;
  std::thread thread_;
};

}  // namespace xdesktop
