#pragma once
// The X desktop as a person meets it: the windows shown by title or size, clicks and keys
// delivered to a window, and a picture of the whole screen.
#include <xcb/xcb.h>

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

namespace xdesktop {

struct Window {
  xcb_window_t id = XCB_NONE;
  QRect geometry;  // on the screen
  QString title;
};

// The mapped top-level windows, as the X server holds them (bottom to top).
QList<Window> MappedWindows();
// The first mapped window of that title; an empty Window when none is shown.
Window Shown(const QString& title);
bool IsShown(const QString& title);
QList<Window> ShownOfSize(int width, int height);

// The pointer moved to `at` (window coordinates) and a button pressed and let go there, as a
// mouse does it (whatever window is on top at that point takes it); button 1 is the left one, 3
// the right one.
void Click(xcb_window_t window, QPoint at, uint8_t button = 1);
// The keyboard's focus given to a window, as a window manager gives it to the window clicked.
void Focus(xcb_window_t window);
// The keyboard's focus given to a window and a key pressed and let go there, as a keyboard does it.
void Key(xcb_window_t window, uint8_t keycode);
// The text typed with keys of the virtual keyboard (digits and lower-case letters).
void Type(xcb_window_t window, const QString& text);

// The keycodes of the virtual display's keyboard.
constexpr uint8_t kKeyEscape = 9;
constexpr uint8_t kKeyReturn = 36;
constexpr uint8_t kKeyTab = 23;
constexpr uint8_t kKeyBackspace = 22;
constexpr uint8_t kKeyEnd = 115;

// What the whole screen shows.
QImage Screen();
// What one window shows now; null when it cannot be read.
QImage Grab(xcb_window_t window);
// The centre of the largest block of rows holding a run of at least `minRun` pixels of `colour`
// (a filled button, not the strokes of a text of the same colour); (-1, -1) when there is none.
QPoint SolidBlockCentre(const QImage& image, QRgb colour, int minRun);

}  // namespace xdesktop
