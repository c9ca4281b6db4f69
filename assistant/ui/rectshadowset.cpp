#include "rectshadowset.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "shadowpanel.h"

RectShadowSet::RectShadowSet(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  shadowpanel::Prepare(this);
}

void RectShadowSet::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) leftHeld_ = true;
  dragOffset_ = event->globalPos() - pos();
}

void RectShadowSet::mouseReleaseEvent(QMouseEvent*) { leftHeld_ = false; }

void RectShadowSet::mouseMoveEvent(QMouseEvent* event) {
  if (leftHeld_) move(event->globalPos() - dragOffset_);
}

void RectShadowSet::paintEvent(QPaintEvent*) { shadowpanel::Paint(this); }

void RectShadowSet::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel)) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
