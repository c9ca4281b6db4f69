#include "x_desktop.h"

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace xdesktop {

namespace {

// One connection per question: the desktop changes between them, and nothing is kept.
class Connection {
 public:
  Connection() : c_(xcb_connect(nullptr, nullptr)) {
    if (!xcb_connection_has_error(c_)) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Connection() {
    // A round trip, so that the server has done all this connection asked before the next
    // connection's first request: the server keeps no order between clients.
    if (ok()) free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    xcb_disconnect(c_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return root_ != nullptr; }
  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return root_->root; }
  const xcb_screen_t* screen() const { return root_; }
  xcb_atom_t atom(const char* name) const {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> r(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, strlen(name), name), nullptr), &free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* root_ = nullptr;
};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

QString TitleOf(const Connection& c, xcb_window_t w, xcb_atom_t netName) {
  Reply<xcb_get_property_reply_t> name(
      xcb_get_property_reply(
          c.get(), xcb_get_property(c.get(), 0, w, netName, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
          nullptr),
      &free);
  if (!name) return QString();
  return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name.get())),
                           xcb_get_property_value_length(name.get()));
}

// Input made by the server itself (its XTEST extension), as a keyboard and mouse make it: it goes
// through the server's own path, to the window under the pointer or with the focus, in order and
// with real times. Events sent to a window instead bear neither, and a program may drop them
// (Qt routes a key to the window it holds focused, and takes a click while it is not yet laid
// out).
void FakeInput(const Connection& c, uint8_t type, uint8_t detail, QPoint screenAt = QPoint()) {
  static xcb_extension_t xtest = {"XTEST", 0};
  uint8_t request[36] = {};  // xcb fills the opcodes and the length
  request[4] = type;
  request[5] = detail;
  // time (8..11) 0: now
  const uint32_t root = type == XCB_MOTION_NOTIFY ? c.root() : uint32_t(XCB_NONE);
  std::memcpy(request + 12, &root, 4);
  const int16_t x = static_cast<int16_t>(screenAt.x()), y = static_cast<int16_t>(screenAt.y());
  std::memcpy(request + 24, &x, 2);
  std::memcpy(request + 26, &y, 2);
  struct iovec parts[4];
  parts[2].iov_base = request;
  parts[2].iov_len = sizeof request;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  const xcb_protocol_request_t kind = {2, &xtest, 2 /* FakeInput */, 1};
  xcb_send_request(c.get(), 0, parts + 2, &kind);
}

bool HasXTest(const Connection& c) {
  const char name[] = "XTEST";
  Reply<xcb_query_extension_reply_t> r(
      xcb_query_extension_reply(c.get(), xcb_query_extension(c.get(), strlen(name), name), nullptr),
      &free);
  return r && r->present;
}

// The keyboard's focus on the window, then the key pressed and let go there.
void SendKey(const Connection& c, xcb_window_t window, uint8_t keycode) {
  xcb_set_input_focus(c.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  FakeInput(c, XCB_KEY_PRESS, keycode);
  FakeInput(c, XCB_KEY_RELEASE, keycode);
}

// The keycode of a character on the default keymap of Xvfb (a US keyboard).
uint8_t KeycodeOf(QChar ch) {
  static const char kDigits[] = "1234567890";  // keycodes 10..19
  if (const char* d = std::strchr(kDigits, ch.toLatin1()); d && ch.isDigit())
    return static_cast<uint8_t>(10 + (d - kDigits));
  static const char* const kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static const uint8_t kRowStart[] = {24, 38, 52};
  for (int row = 0; row < 3; ++row)
    if (const char* p = std::strchr(kRows[row], ch.toLatin1()); p && ch.isLower())
      return static_cast<uint8_t>(kRowStart[row] + (p - kRows[row]));
  return 0;
}

// What a window (or the root: the screen) shows, read at 32 bits a pixel, in the order
// Format_RGB32 reads.
QImage ImageOf(const Connection& c, xcb_drawable_t drawable, int width, int height) {
  Reply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(
          c.get(),
          xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0,
                        static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
          nullptr),
      &free);
  if (!image || image->depth < 24) return QImage();
  if (xcb_get_image_data_length(image.get()) < width * height * 4) return QImage();
  QImage out(xcb_get_image_data(image.get()), width, height, width * 4, QImage::Format_RGB32);
  return out.copy();  // the reply's bytes end with it
}

}  // namespace

QList<Window> MappedWindows() {
  QList<Window> found;
  Connection c;
  if (!c.ok()) return found;
  const xcb_atom_t netName = c.atom("_NET_WM_NAME");
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), c.root()), nullptr), &free);
  if (!tree) return found;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), children[i]),
                                        nullptr),
        &free);
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), children[i]), nullptr), &free);
    if (!g) continue;
    Window w;
    w.id = children[i];
    w.geometry = QRect(g->x, g->y, g->width, g->height);
    w.title = TitleOf(c, children[i], netName);
    found << w;
  }
  return found;
}

Window Shown(const QString& title) {
  for (const Window& w : MappedWindows())
    if (w.title == title) return w;
  return Window();
}

bool IsShown(const QString& title) { return Shown(title).id != XCB_NONE; }

QList<Window> ShownOfSize(int width, int height) {
  QList<Window> found;
  for (const Window& w : MappedWindows())
    if (w.geometry.width() == width && w.geometry.height() == height) found << w;
  return found;
}

void Click(xcb_window_t window, QPoint at, uint8_t button) {
  Connection c;
  if (!c.ok() || !HasXTest(c)) return;
  Reply<xcb_translate_coordinates_reply_t> onScreen(
      xcb_translate_coordinates_reply(
          c.get(),
          xcb_translate_coordinates(c.get(), window, c.root(), static_cast<int16_t>(at.x()),
                                    static_cast<int16_t>(at.y())),
          nullptr),
      &free);
  if (!onScreen) return;
  FakeInput(c, XCB_MOTION_NOTIFY, 0, QPoint(onScreen->dst_x, onScreen->dst_y));
  FakeInput(c, XCB_BUTTON_PRESS, button);
  FakeInput(c, XCB_BUTTON_RELEASE, button);
}

void Focus(xcb_window_t window) {
  Connection c;
  if (c.ok()) xcb_set_input_focus(c.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
}

void Key(xcb_window_t window, uint8_t keycode) {
  Connection c;
  if (c.ok() && HasXTest(c)) SendKey(c, window, keycode);
}

void Type(xcb_window_t window, const QString& text) {
  Connection c;
  if (!c.ok() || !HasXTest(c)) return;
  for (QChar ch : text)
    if (const uint8_t code = KeycodeOf(ch)) SendKey(c, window, code);
}

QImage Screen() {
  Connection c;
  if (!c.ok()) return QImage();
  return ImageOf(c, c.root(), c.screen()->width_in_pixels, c.screen()->height_in_pixels);
}

QImage Grab(xcb_window_t window) {
  Connection c;
  if (!c.ok()) return QImage();
  Reply<xcb_get_geometry_reply_t> g(
      xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr), &free);
  if (!g) return QImage();
  return ImageOf(c, window, g->width, g->height);
}

QPoint SolidBlockCentre(const QImage& image, QRgb colour, int minRun) {
  int bestTop = -1, bestRows = 0, bestLeft = 0, bestRight = 0;
  int top = -1, left = 0, right = 0;
  for (int y = 0; y <= image.height(); ++y) {
    int runLeft = -1, runRight = -1;
    for (int x = 0, run = 0; y < image.height() && x < image.width(); ++x) {
      run = (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff) ? run + 1 : 0;
      if (run >= minRun) {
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
    if (top >= 0 && y - top > bestRows) {
      bestTop = top;
      bestRows = y - top;
      bestLeft = left;
      bestRight = right;
    }
    top = -1;
  }
  if (bestTop < 0) return QPoint(-1, -1);
  return QPoint((bestLeft + bestRight) / 2, bestTop + bestRows / 2);
}

}  // namespace xdesktop
