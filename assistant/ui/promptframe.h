#pragma once
// The frame that the small prompts share with the message box: the title row with the warning
// sign, "提示" and the close button, the vertical arrangement of the rows, and the painted title
// band behind the title row. The close button serves the title rows of other small dialogs too.
#include <QString>

class QHBoxLayout;
class QLayout;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace promptframe {

// The title row; `close` receives its close button (object name "closeBtn").
QHBoxLayout* TitleRow(QToolButton** close);

// The close button of a small window's title row, the prompts' and the other dialogs' alike: the
// close picture at its own size, named "closeBtn", by which the style sheet gives its hover and
// pressed looks.
QToolButton* CloseButton();

// Title row, a scaled gap of 30, the message row, a stretch, the button row and a scaled gap of
// 10, set on `dialog`.
QVBoxLayout* Arrange(QWidget* dialog, QHBoxLayout* titleRow, QLayout* messageRow,
                     QLayout* buttonRow);

// Paints the band picture behind the title row and the white body below it, on top of what the
// shadowed base painted. The band grows with the title row it lies behind, so that the white
// title stays on blue on large screens too.
void PaintBand(QWidget* dialog);

// The band's height at the current scale.
int BandHeight();

}  // namespace promptframe
