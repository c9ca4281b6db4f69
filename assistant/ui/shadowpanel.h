#pragma once
// The white panel and soft shadow that every frameless window of the suite paints first.
class QWidget;

namespace shadowpanel {

// The shadow's ring count: ring i (0 at the panel's edge, inset 10) lies at inset 10 - i.
constexpr int kRings = 10;

// The alpha of ring i: 150 at the panel's edge fading to 0 at inset 1.
int RingAlpha(int i);

// Whether windows set up from now on get the translucent shadow: where a compositing manager blends
// them, or where the shadow is forced.
bool ShadowShown();
// Forces the shadow for windows set up afterwards whatever the screen (to look at it on a screen
// without a compositor); false returns to judging the screen.
void ForceShadow(bool force);

// Sets up a frameless window before it is first shown: translucent when the shadow shows, else
// an ordinary opaque window, whose transparent margin would otherwise show as a black frame.
void Prepare(QWidget* window);

// Paints the window's frame: on a translucent window the panel (10 px inside its edges) and its
// rings, on an opaque one the panel over the whole window with a thin grey edge.
void Paint(QWidget* widget);

}  // namespace shadowpanel
