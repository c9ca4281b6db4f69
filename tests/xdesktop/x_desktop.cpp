#include "x_desktop.h"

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
    xcb_flush(c_);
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

void SendButton(const Connection& c, xcb_window_t window, QPoint at, uint8_t button,
                QPoint screenAt, uint8_t type) {
  xcb_button_press_event_t e{};
  e.response_type = type;
  e.detail = button;
  e.root_x = static_cast<int16_t>(screenAt.x());
  e.root_y = static_cast<int16_t>(screenAt.y());
  e.time = XCB_CURRENT_TIME;
  e.root = c.root();
  e.event = window;
  e.child = XCB_NONE;
  e.event_x = static_cast<int16_t>(at.x());
  e.event_y = static_cast<int16_t>(at.y());
  e.state = type == XCB_BUTTON_RELEASE ? uint16_t(XCB_BUTTON_MASK_1 << (button - 1)) : 0;
  e.same_screen = 1;
  xcb_send_event(
      c.get(), 0, window,
      type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
      reinterpret_cast<const char*>(&e));
}

void SendKey(const Connection& c, xcb_window_t window, uint8_t keycode) {
  for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
    xcb_key_press_event_t e{};
    e.response_type = type;
    e.detail = keycode;
    e.time = XCB_CURRENT_TIME;
    e.root = c.root();
    e.event = window;
    e.child = XCB_NONE;
    e.same_screen = 1;
    xcb_send_event(c.get(), 0, window,
                   type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&e));
  }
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

void Click(xcb_window_t window, QPoint at, uint8_t button, QPoint screenAt) {
  Connection c;
  if (!c.ok()) return;
  SendButton(c, window, at, button, screenAt, XCB_BUTTON_PRESS);
  SendButton(c, window, at, button, screenAt, XCB_BUTTON_RELEASE);
}

void Focus(xcb_window_t window) {
  Connection c;
  if (c.ok()) xcb_set_input_focus(c.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
}

void Key(xcb_window_t window, uint8_t keycode) {
  Connection c;
  if (c.ok()) SendKey(c, window, keycode);
}

void Type(xcb_window_t window, const QString& text) {
  Connection c;
  if (!c.ok()) return;
  for (QChar ch : text)
    if (const uint8_t code = KeycodeOf(ch)) SendKey(c, window, code);
}

QImage Screen() {
  Connection c;
  if (!c.ok()) return QImage();
  const xcb_screen_t* s = c.screen();
  Reply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(c.get(),
                          xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0,
                                        s->width_in_pixels, s->height_in_pixels, ~0u),
                          nullptr),
      &free);
  if (!image || image->depth < 24) return QImage();
  const int width = s->width_in_pixels, height = s->height_in_pixels;
  const int length = xcb_get_image_data_length(image.get());
  if (length < width * height * 4) return QImage();
  QImage out(xcb_get_image_data(image.get()), width, height, width * 4, QImage::Format_RGB32);
  return out.copy();  // the reply's bytes end with it
}

}  // namespace xdesktop
