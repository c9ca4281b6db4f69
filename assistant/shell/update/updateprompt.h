#pragma once
// What the two update prompts share: their fixed size, the title row, the message row and the row
// of buttons, built on the prompt frame, and the painted title band.
#include <QString>

class DropShadowWidget;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace updateprompt {

struct Parts {
  QHBoxLayout* titleRow = nullptr;
  QLabel* message = nullptr;
  QToolButton* close = nullptr;
  QPushButton* now = nullptr;    // "现在升级"
  QPushButton* later = nullptr;  // "以后再说", absent from the forced prompt
};

// Builds the prompt on `dialog`: 280 x 160 scaled, not draggable, the message centred, the button
// "现在升级" and, with `offerLater`, a scaled gap of 20 and "以后再说".
Parts Build(DropShadowWidget* dialog, const QString& message, bool offerLater);

// The prompt's painting above the shadowed base.
void Paint(DropShadowWidget* dialog);

}  // namespace updateprompt
