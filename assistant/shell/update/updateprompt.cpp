/*
 * Lays out and paints the body that the update prompts share. Build fixes the size of the dialog,
 * creates the label and buttons and returns pointers to them, leaving the caller to connect the
 * clicks. Paint belongs in the dialog's paintEvent, after the base class has painted.
 */
#include "updateprompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "adjustsize.h"
#include "dropshadowwidget.h"
#include "promptframe.h"

namespace updateprompt {

Parts Build(DropShadowWidget* dialog, const QString& message, bool offerLater) {
  Parts parts;
  dialog->setFixedSize(AdjustSize::AdjustQSize(QSize(280, 160)));
  parts.titleRow = promptframe::TitleRow(&parts.close);

  parts.message = new QLabel(message);
  parts.message->setAlignment(Qt::AlignCenter);
  auto* messageRow = new QHBoxLayout;
  messageRow->addWidget(parts.message, 0, Qt::AlignCenter);

  auto* buttonRow = new QHBoxLayout;
  parts.now = new QPushButton(QStringLiteral("现在升级"));
  buttonRow->addWidget(parts.now, 0, Qt::AlignCenter);
  // Without offerLater, parts.later stays null, so a caller must not connect it.
  if (offerLater) {
    buttonRow->addSpacing(AdjustSize::AdjustWidth(20));
    parts.later = new QPushButton(QStringLiteral("以后再说"));
    buttonRow->addWidget(parts.later, 0, Qt::AlignCenter);
  }

  promptframe::Arrange(dialog, parts.titleRow, messageRow, buttonRow);
  return parts;
}

void Paint(DropShadowWidget* dialog) { promptframe::PaintBand(dialog); }

}  // namespace updateprompt
