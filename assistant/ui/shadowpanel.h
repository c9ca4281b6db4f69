#pragma once
// The white panel and soft shadow that every frameless window of the suite paints first.
class QWidget;

namespace shadowpanel {

// The shadow's ring count: ring i (0 at the panel's edge, inset 10) lies at inset 10 - i.
constexpr int kRings = 10;

// The alpha of ring i: 150 at the panel's edge fading to 0 at inset 1.
int RingAlpha(int i);

// Paints the panel (10 px inside the window's edges) and its rings on the widget.
void Paint(QWidget* widget);

}  // namespace shadowpanel
