/*
 * Acts as the system tray of an X screen. The constructor claims the tray selection for a strip
 * window, announces it and starts a thread, which docks icons as requests arrive and forgets them
 * when their windows are destroyed. The icon list is shared with callers of Icons() under the
 * mutex.
 */
#include "tray_host.h"

#include <poll.h>

#include <QMutexLocker>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace xdesktop {

namespace {

constexpr uint32_t kRequestDock = 0;
constexpr int kIconSize = 24;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr), &free);
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

TrayHost::TrayHost() : c_(xcb_connect(nullptr, nullptr)) {
  // On failure window_ stays XCB_NONE, so ok() is false and no thread starts.
  if (xcb_connection_has_error(c_)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  const xcb_window_t root = screen->root;
  // A strip at the screen's bottom right, as a panel's notification area.
  window_ = xcb_generate_id(c_);
  // The values must follow the order of the mask bits. Override-redirect keeps a window manager
  // from moving the strip; substructure events report the destruction of icons reparented into it.
  const uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root,
                    static_cast<int16_t>(screen->width_in_pixels - 8 * kIconSize),
                    static_cast<int16_t>(screen->height_in_pixels - kIconSize), 8 * kIconSize,
                    kIconSize, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c_, window_);
  const xcb_atom_t selection = Atom(c_, "_NET_SYSTEM_TRAY_S0");
  opcode_ = Atom(c_, "_NET_SYSTEM_TRAY_OPCODE");
  xcb_set_selection_owner(c_, window_, selection, XCB_CURRENT_TIME);
  // Programs that started before the tray learn of it from the manager message.
  xcb_client_message_event_t manager{};
  manager.response_type = XCB_CLIENT_MESSAGE;
  manager.format = 32;
  manager.window = root;
  manager.type = Atom(c_, "MANAGER");
  manager.data.data32[0] = XCB_CURRENT_TIME;
  manager.data.data32[1] = selection;
  manager.data.data32[2] = window_;
  xcb_send_event(c_, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&manager));
  xcb_flush(c_);
  // Started last, because Serve() reads window_ and opcode_ without a lock.
  thread_ = std::thread([this] { Serve(); });
}

TrayHost::~TrayHost() {
  stop_ = true;
  // The thread uses the connection, so it must end before the disconnect.
  if (thread_.joinable()) thread_.join();
  xcb_disconnect(c_);
}

QList<xcb_window_t> TrayHost::Icons() const {
  QMutexLocker lock(&mutex_);
  return icons_;
}

void TrayHost::Serve() {
  pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
  while (!stop_) {
    // The 100 ms limit lets the loop notice stop_ while no events come.
    if (::poll(&p, 1, 100) <= 0) continue;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      // The top bit marks events sent by a client, as dock requests are; masking it leaves the
      // plain type.
      if ((e->response_type & ~0x80) == XCB_DESTROY_NOTIFY) {
        // An icon whose program ended.
        QMutexLocker lock(&mutex_);
        icons_.removeAll(reinterpret_cast<xcb_destroy_notify_event_t*>(e)->window);
      } else if ((e->response_type & ~0x80) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        if (m->type == opcode_ && m->data.data32[1] == kRequestDock) {
          const xcb_window_t icon = m->data.data32[2];
          int slot;
          {
            QMutexLocker lock(&mutex_);
            // The slot is the count before appending: with two icons held, the next gets slot 2
            // and x = 48.
            slot = icons_.size();
            icons_ << icon;
          }
          // Embedded in the strip and shown there, as a panel does.
          xcb_reparent_window(c_, icon, window_, static_cast<int16_t>(slot * kIconSize), 0);
          const uint32_t size[] = {kIconSize, kIconSize};
          xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
          xcb_map_window(c_, icon);
          xcb_flush(c_);
        }
      }
      free(e);
    }
    // A broken connection makes poll() return at once, so staying would spin.
    if (xcb_connection_has_error(c_)) return;
  }
}

}  // namespace xdesktop
