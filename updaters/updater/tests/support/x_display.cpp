/*
 * Talks to the X server directly through xcb to find, photograph and drive windows of other
 * programs. Each public function opens its own Connection and closes it on return, so nothing is
 * shared between calls but the window ids that MappedWindows hands out. A test typically finds a
 * window, grabs it, locates a button in the picture with SolidBlockCentre and passes that point to
 * Click. A display that cannot be reached gives an empty result or does nothing.
 */
#include "x_display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace xdisplay {

namespace {

// Owns one connection to the display named by DISPLAY. xcb_connect returns an object even on
// failure, which must still be disconnected; a copy would disconnect it twice.
struct Connection {
  Connection() : c(xcb_connect(nullptr, nullptr)) {}
  ~Connection() { xcb_disconnect(c); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return !xcb_connection_has_error(c); }
  // Call only after ok(): a failed connection has no setup to read. This is the root of the first
  // screen.
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
  xcb_connection_t* c;
};

// xcb replies are allocated with malloc, so they go back through free, not delete. A null reply is
// fine to hold.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply) {
  return Reply<T>(reply, &std::free);
}

// The length of 256 counts 32-bit units, so at most 1024 bytes of title are read. A window without
// the property gives an empty title.
QString windowTitle(const Connection& x, xcb_window_t window, xcb_atom_t nameAtom) {
  auto name = own(xcb_get_property_reply(
      x.c, xcb_get_property(x.c, 0, window, nameAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
  if (!name) return QString();
  return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name.get())),
                           xcb_get_property_value_length(name.get()));
}

void sendButton(const Connection& x, xcb_window_t window, QPoint at, uint8_t type) {
  xcb_button_press_event_t e{};
  e.response_type = type;
  e.detail = 1;
  e.time = XCB_CURRENT_TIME;
  e.root = x.root();
  e.event = window;
  e.child = XCB_NONE;
  e.event_x = static_cast<int16_t>(at.x());
  e.event_y = static_cast<int16_t>(at.y());
  // X reports the buttons as they were just before the event: none at the press, button 1 held at
  // the release.
  e.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
  e.same_screen = 1;
  xcb_send_event(
      x.c, 0, window,
      type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
      reinterpret_cast<const char*>(&e));
}

}  // namespace

QList<uint32_t> MappedWindows(const QString& title, int width, int height) {
  QList<uint32_t> found;
  Connection x;
  if (!x.ok()) return found;
  const char atomName[] = "_NET_WM_NAME";
  auto atom = own(xcb_intern_atom_reply(
      x.c, xcb_intern_atom(x.c, 0, std::strlen(atomName), atomName), nullptr));
  auto tree = own(xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root()), nullptr));
  if (!atom || !tree) return found;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    // A window can vanish after the tree was read. Its reply is then null and it is skipped,
    // without ending the search.
    auto attributes = own(
        xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, children[i]), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (!title.isEmpty() && windowTitle(x, children[i], atom->atom) != title) continue;
    auto geometry = own(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, children[i]), nullptr));
    if (!geometry) continue;
    if ((width && geometry->width != width) || (height && geometry->height != height)) continue;
    found << children[i];
  }
  return found;
}

QImage Grab(uint32_t window) {
  Connection x;
  if (!x.ok()) return QImage();
  auto geometry = own(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr));
  if (!geometry || geometry->depth != 24) return QImage();
  auto image = own(xcb_get_image_reply(x.c,
                                       xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                                     geometry->width, geometry->height, ~0u),
                                       nullptr));
  if (!image) return QImage();
  const int width = geometry->width, height = geometry->height;
  // The length check keeps QImage from reading past the reply. QImage only wraps that memory,
  // which is freed on return, hence the deep copy.
  if (xcb_get_image_data_length(image.get()) < width * height * 4) return QImage();
  // The virtual display keeps 32 bits a pixel, in the order Format_RGB32 reads.
  return QImage(xcb_get_image_data(image.get()), width, height, width * 4, QImage::Format_RGB32)
      .copy();
}

QPoint SolidBlockCentre(const QImage& image, QRgb colour, int minRun) {
  int bestTop = -1, bestRows = 0, bestLeft = 0, bestRight = 0;
  int top = -1, left = 0, right = 0;
  // Runs one row past the bottom, an empty row that closes a block touching the lower edge.
  for (int y = 0; y <= image.height(); ++y) {
    int runLeft = -1, runRight = -1;
    for (int x = 0, run = 0; y < image.height() && x < image.width(); ++x) {
      run = (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff) ? run + 1 : 0;
      if (run >= minRun) {
        // With minRun 20, a run that reaches 20 pixels at x = 59 began at 59 - 20 + 1 = 40.
        if (runLeft < 0) runLeft = x - run + 1;
        runRight = x;
      }
    }
    if (runLeft >= 0) {
      if (top < 0) {
        top = y;
        left = runLeft;
        right = runRight;
      }
      left = qMin(left, runLeft);
      right = qMax(right, runRight);
      continue;
    }
    // The tallest block wins, not the widest; on a tie the upper one stays.
    if (top >= 0 && y - top > bestRows) {
      bestTop = top;
      bestRows = y - top;
      bestLeft = left;
      bestRight = right;
    }
    top = -1;
  }
  if (bestTop < 0) return QPoint(-1, -1);
  // Rows 10 to 29 and columns 40 to 139 give bestRows 20 and the centre (89, 20).
  return QPoint((bestLeft + bestRight) / 2, bestTop + bestRows / 2);
}

void SendKey(uint32_t window, uint8_t keycode) {
  Connection x;
  if (!x.ok()) return;
  for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
    xcb_key_press_event_t e{};
    e.response_type = type;
    e.detail = keycode;
    e.time = XCB_CURRENT_TIME;
    e.root = x.root();
    e.event = window;
    e.child = XCB_NONE;
    e.same_screen = 1;
    xcb_send_event(x.c, 0, window,
                   type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&e));
  }
  // Requests are only queued until a flush, and closing the connection could drop them.
  xcb_flush(x.c);
}

void Click(uint32_t window, QPoint at) {
  Connection x;
  if (!x.ok()) return;
  sendButton(x, window, at, XCB_BUTTON_PRESS);
  sendButton(x, window, at, XCB_BUTTON_RELEASE);
  xcb_flush(x.c);
}

}  // namespace xdisplay
