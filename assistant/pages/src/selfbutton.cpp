/*
 * A tile with a picture above a caption that works as a button. Mouse events choose one of three
 * fills, which paintEvent draws as a rounded background. Entering and leaving also swap the
 * picture and the caption's object name, by which the style sheet picks its rule. onClicked is
 * emitted on the press, not on the release.
 */
#include "pages/selfbutton.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "pagelook.h"

namespace {
const QColor kOutside(179, 175, 255, 51);
const QColor kHover(39, 74, 190, 255);
const QColor kPressed(39, 74, 255, 255);
}  // namespace

SelfButton::SelfButton(QString text, QString normalPic, QString hoverPic, QWidget* parent)
    : QWidget(parent),
      normalPic_(std::move(normalPic)),
      hoverPic_(std::move(hoverPic)),
      textValue_(std::move(text)) {
  setFixedSize(AdjustSize::AdjustQSize(QSize(110, 110)));
  fill_ = kOutside;

  picture_ = new QLabel;
  const QPixmap normal(normalPic_);
  picture_->setPixmap(normal);
  // Together with the fixed size below, this fits the hover picture into the normal picture's
  // scaled size, so the layout does not shift when they are swapped.
  picture_->setScaledContents(true);
  picture_->setFixedSize(AdjustSize::AdjustQSize(normal.size()));

  text_ = new QLabel(textValue_);
  text_->setFont(pagelook::YaHei(AdjustSize::AdjustWidth(14)));
  text_->setFixedHeight(AdjustSize::AdjustHeight(17));
  text_->setObjectName("serviceDlgText");

  auto* column = new QVBoxLayout;
  column->addWidget(picture_, 0, Qt::AlignCenter);
  column->addWidget(text_, 0, Qt::AlignCenter);
  setLayout(column);
}

void SelfButton::ShowLook(const QColor& fill, const QString& picture, const char* textName) {
  fill_ = fill;
  picture_->setPixmap(QPixmap(picture));
  text_->setObjectName(textName);
  // A rule chosen by object name applies only when the label is polished again.
  text_->style()->unpolish(text_);
  text_->style()->polish(text_);
  text_->update();
  update();
}

void SelfButton::enterEvent(QEvent*) {
  setCursor(Qt::PointingHandCursor);
  ShowLook(kHover, hoverPic_, "serviceDlgTextHover");
}

void SelfButton::leaveEvent(QEvent*) {
  setCursor(Qt::ArrowCursor);
  ShowLook(kOutside, normalPic_, "serviceDlgText");
}

// Any mouse button counts. The pressed fill stays until the next enter or leave event sets
// another.
void SelfButton::mousePressEvent(QMouseEvent*) {
  fill_ = kPressed;
  emit onClicked();
  update();
}

void SelfButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(fill_);
  painter.setBrush(fill_);
  painter.drawRoundedRect(QRect(0, 0, width(), height()), 20, 20, Qt::AbsoluteSize);
}
