#pragma once
// Screen scaling of every window of the assistant and the updaters: fixed pixel values are laid
// out for 1920 x 1080 and grow (never shrink) on larger primary screens.
#include <QSize>

class AdjustSize {
 public:
  AdjustSize() = delete;

  // Reads the primary screen's full geometry once, before any scaled widget is built.
  static void AdjustGuiSize();
  // The ratios for a screen of this size; AdjustGuiSize passes the primary screen's size.
  static void SetScreenSize(const QSize& screen);

  static int AdjustWidth(int x);
  static int AdjustHeight(int y);
  // Width by the width ratio, height by the height ratio; a square stays square.
  static QSize AdjustQSize(QSize s);
  // The large picture set (":/big/...") is for screens whose width ratio is at most 0.6.
  static bool IsBigMode();

  // The ratio for one screen length against the length the layout was made for (1.0 up to it).
  static float ScreenRatio(int length, int reference);
  static float WidthRatio();
  static float HeightRatio();
};
