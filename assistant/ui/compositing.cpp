#include "compositing.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <memory>

namespace compositing {

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

// A compositing manager of X screen n owns the selection "_NET_WM_CM_Sn" while it runs.
bool X11CompositorRunning() {
  int screen = 0;
  std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(xcb_connect(nullptr, &screen));
  if (!connection || xcb_connection_has_error(connection.get())) return false;
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
      xcb_intern_atom_reply(connection.get(),
                            xcb_intern_atom(connection.get(), 1, name.size(), name.constData()),
                            nullptr),
      &free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;  // nobody ever claimed it
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
      xcb_get_selection_owner_reply(connection.get(),
                                    xcb_get_selection_owner(connection.get(), atom->atom), nullptr),
      &free);
  return owner && owner->owner != XCB_NONE;
}

}  // namespace

bool Running() {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) return X11CompositorRunning();
  return true;
}

}  // namespace compositing
