#pragma once
// The pages' one font family at a pixel size scaled to the screen.
#include <QFont>

#include "adjustsize.h"
#include "uilook.h"

inline QFont YaHeiFont(int unscaledPixels, bool bold = false) {
  QFont font(QString::fromUtf8(uilook::kYaHei));
  font.setPixelSize(AdjustSize::AdjustWidth(unscaledPixels));
  font.setBold(bold);
  return font;
}
