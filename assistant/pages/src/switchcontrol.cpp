/*
 * A switch whose knob slides between two ends. The state in checked_ changes at once, while a 10
 * ms timer moves knobX_ one pixel per tick towards the matching end and stops there. Only a left
 * click emits toggled; setChecked stays silent, so callers can show a state without triggering
 * their own slots.
 */
#include "pages/switchcontrol.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

SwitchControl::SwitchControl(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  connect(&timer_, &QTimer::timeout, this, &SwitchControl::onTimeout);
}

void SwitchControl::setChecked(bool checked) {
  checked_ = checked;
  timer_.start(10);
}

QSize SwitchControl::sizeHint() const { return minimumSizeHint(); }

QSize SwitchControl::minimumSizeHint() const {
  return QSize(2 * (trackHeight_ + margin_), trackHeight_ + 2 * margin_);
}

void SwitchControl::onTimeout() {
  if (checked_) {
    // The knob may be there already, as when setChecked repeats the current state; the timer then
    // ends after one tick.
    if (knobX_ >= OnEnd()) {
      timer_.stop();
    } else {
      knobX_ += 1;
      if (knobX_ >= OnEnd()) timer_.stop();
    }
  } else {
    if (knobX_ <= OffEnd()) {
      timer_.stop();
    } else {
      knobX_ -= 1;
      if (knobX_ <= OffEnd()) timer_.stop();
    }
  }
  update();
}

void SwitchControl::mousePressEvent(QMouseEvent* event) {
  if (!isEnabled()) {
    event->ignore();
    return;
  }
  // Accepting the left press keeps it from going on to the parent, so the release that toggles the
  // switch arrives here.
  if (event->buttons() & Qt::LeftButton)
    event->accept();
  else
    event->ignore();
}

void SwitchControl::mouseReleaseEvent(QMouseEvent* event) {
  if (!isEnabled() || event->type() != QEvent::MouseButtonRelease ||
      event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  event->accept();
  checked_ = !checked_;
  emit toggled(checked_);
  timer_.start(10);
}

void SwitchControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  QColor track = background_;
  QColor knob = thumbColor_;
  double opacity = 0.8;
  if (!isEnabled()) {
    knob = disabledColor_;
    opacity = 0.26;
  } else if (checked_) {
    track = checkedColor_;
    knob = checkedColor_;
    opacity = 0.6;
  }

  QPainterPath path;
  path.addRoundedRect(QRectF(margin_, margin_, width() - 2 * margin_, height() - 2 * margin_),
                      radius_, radius_, Qt::AbsoluteSize);
  painter.setBrush(track);
  painter.setOpacity(opacity);
  painter.drawPath(path.simplified());

  const int half = trackHeight_ / 2;
  painter.setBrush(knob);
  // Full opacity again, or the knob would be as faint as the track.
  painter.setOpacity(1.0);
  painter.drawEllipse(QRectF(knobX_ - half, knobY_ - half, height(), height()));
}

void SwitchControl::resizeEvent(QResizeEvent* event) {
  // A resize puts the knob at the off end; a later setChecked(true) slides it across from there.
  knobX_ = trackHeight_ / 2;
  knobY_ = trackHeight_ / 2;
  QWidget::resizeEvent(event);
}
