/*
 * Answers from the probe if one is set, and otherwise asks the X server through a short-lived
 * connection of its own. Every failure on that way counts as Caps Lock off.
 */
#include "certdlg/caps_lock_probe.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

namespace caps_lock {

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

bool SystemState() {
  if (QGuiApplication::platformName() != "xcb") return false;
  int screenIndex = 0;
  std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
      xcb_connect(nullptr, &screenIndex));
  // xcb_connect returns an object even when connecting failed, so the error has to be asked for
  // separately.
  if (!connection || xcb_connection_has_error(connection.get())) return false;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // Walks to the display's default screen, whose root window the pointer query needs.
  for (int i = 0; i < screenIndex && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return false;
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
      xcb_query_pointer_reply(connection.get(), xcb_query_pointer(connection.get(), it.data->root),
                              nullptr),
      &std::free);
  // The pointer reply also carries the modifier state.
  return reply && (reply->mask & XCB_MOD_MASK_LOCK) != 0;
}

std::function<bool()>& Probe() {
  static std::function<bool()> probe;
  return probe;
}

}  // namespace

bool IsOn() { return Probe() ? Probe()() : SystemState(); }

void SetProbe(std::function<bool()> probe) { Probe() = std::move(probe); }

}  // namespace caps_lock
