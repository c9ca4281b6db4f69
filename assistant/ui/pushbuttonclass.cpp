#include "pushbuttonclass.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "adjustsize.h"
#include "uipictures.h"

PushButtonClass::PushButtonClass(QWidget* parent) : QPushButton(parent) {}

void PushButtonClass::SetPicName(const QString& name) {
  // The large set's twin draws pixel for pixel where the normal picture would be enlarged.
  picName_ = uipictures::ForScreen(name);
  setFixedSize(AdjustSize::AdjustQSize(uipictures::LayoutSize(picName_)));
}

QString PushButtonClass::CurrentPicture() const {
  switch (state_) {
    case Hover:
      return picName_ + "_hover";
    case Pressed:
      return picName_ + "_pressed";
    default:
      return picName_;
  }
}

void PushButtonClass::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  state_ = Pressed;
  update();
}

void PushButtonClass::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || !rect().contains(event->pos())) return;
  pressed_ = false;
  state_ = Hover;
  update();
  emit clicked(false);
}

void PushButtonClass::enterEvent(QEvent*) {
  state_ = Hover;
  update();
}

void PushButtonClass::leaveEvent(QEvent*) {
  state_ = Normal;
  update();
}

void PushButtonClass::paintEvent(QPaintEvent*) {
  const QPixmap picture(CurrentPicture());
  if (picture.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawPixmap(rect(), picture);
}
