#pragma once
// The windows of the virtual display as a test sees them from outside the program: found by
// title or size, read back as pictures, and given keys and clicks as the X server would deliver
// a user's. The clicked program runs with QT_XCB_NO_XI2_MOUSE set, so that it takes the core
// pointer events a test can send.
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <cstdint>

namespace xdisplay {

// The keycodes of the virtual display's keyboard.
constexpr uint8_t kKeyEscape = 9;
constexpr uint8_t kKeyReturn = 36;

// The mapped top-level windows with this title (any when empty) and size (any when 0).
QList<uint32_t> MappedWindows(const QString& title, int width = 0, int height = 0);
// What the window shows now; null when it cannot be read.
QImage Grab(uint32_t window);
// The centre of the largest block of rows holding a run of at least `minRun` pixels of `colour`
// (a filled button, not the strokes of a text of the same colour); (-1, -1) when there is none.
QPoint SolidBlockCentre(const QImage& image, QRgb colour, int minRun);
void SendKey(uint32_t window, uint8_t keycode);
// A left click at a point of the window.
void Click(uint32_t window, QPoint at);

}  // namespace xdisplay
