#include "xbutton.h"

#include <QIcon>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "adjustsize.h"
#include "uipictures.h"

XButton::XButton(const QString& picture, QWidget* parent) : QToolButton(parent) {
  QPalette pal = palette();
  pal.setColor(QPalette::ButtonText, QColor(230, 230, 230, 255));
  setPalette(pal);

  QFont f = font();
  f.setWeight(75);
  f.setPixelSize(AdjustSize::AdjustWidth(17));
  setFont(f);

  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // The icon is prepared at the size it shows: an icon never enlarges its picture itself.
  const QSize iconSize = AdjustSize::AdjustQSize(uipictures::LayoutSize(picture));
  setIcon(QIcon(uipictures::Scaled(picture, iconSize)));
  setIconSize(iconSize);
  setFixedSize(AdjustSize::AdjustWidth(80), AdjustSize::AdjustHeight(80));
  setAutoRaise(true);
  setObjectName("transparentXButton");
}

void XButton::SetSelected(bool selected) {
  selected_ = selected;
  update();
}

void XButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked(false);
}

// The highlight follows the mouse at once, whether or not the style repaints on hover.
void XButton::enterEvent(QEvent*) {
  hover_ = true;
  update();
}

void XButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void XButton::paintEvent(QPaintEvent*) {
  if (hover_ || selected_) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::NoBrush, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
    gradient.setColorAt(0.0, QColor(230, 230, 230, 0));
    gradient.setColorAt(0.5, QColor(230, 230, 230, 100));
    gradient.setColorAt(1.0, QColor(230, 230, 230, 150));
    painter.setBrush(gradient);
    painter.drawRect(rect());
  }
  // The highlight above is the whole hover look. The style's own raised panel for an auto-raise
  // button under the mouse is near-white and would swallow the white picture and text.
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.state &=
      ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On | QStyle::State_HasFocus);
  option.state |= QStyle::State_AutoRaise;
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
}
