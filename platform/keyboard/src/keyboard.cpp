#include "platform/keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <utility>

namespace platform::keyboard {

namespace {

struct DisplayCloser {
  void operator()(::Display* d) const { XCloseDisplay(d); }
};

std::mutex& probeMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<bool()>& probe() {
  static std::function<bool()> p;
  return p;
}

// Read once per question: the indicator changes with every press of the key, and a connection
// kept open would outlive the server in tests that restart it.
bool x11CapsLock() {
  std::unique_ptr<::Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return false;
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display.get(), &opcode, &event, &error, &major, &minor)) return false;
  const Atom capsLock = XInternAtom(display.get(), "Caps Lock", True);
  if (capsLock != None) {
    Bool on = False;
    if (XkbGetNamedIndicator(display.get(), capsLock, nullptr, &on, nullptr, nullptr))
      return on == True;
  }
  // A keymap without the named indicator: the locked Lock modifier is what the indicator shows.
  XkbStateRec state{};
  if (XkbGetState(display.get(), XkbUseCoreKbd, &state) != Success) return false;
  return (state.locked_mods & LockMask) != 0;
}

}  // namespace

bool capsLockOn(WindowSystem windows) {
  std::function<bool()> p;
  {
    std::lock_guard<std::mutex> lock(probeMutex());
    p = probe();
  }
  if (p) return p();
  return windows == WindowSystem::X11 && x11CapsLock();
}

void setCapsLockProbe(std::function<bool()> p) {
  std::lock_guard<std::mutex> lock(probeMutex());
  probe() = std::move(p);
}

}  // namespace platform::keyboard
