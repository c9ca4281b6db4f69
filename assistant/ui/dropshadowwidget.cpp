#include "dropshadowwidget.h"

#include <QMouseEvent>

#include "shadowpanel.h"

DropShadowWidget::DropShadowWidget(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  shadowpanel::Prepare(this);
  movable_ = true;
}

void DropShadowWidget::mousePressEvent(QMouseEvent* event) {
  if (!movable_) return;
  if (event->button() == Qt::LeftButton) leftHeld_ = true;
  dragOffset_ = event->globalPos() - pos();
}

void DropShadowWidget::mouseReleaseEvent(QMouseEvent*) {
  if (movable_) leftHeld_ = false;
}

void DropShadowWidget::mouseMoveEvent(QMouseEvent* event) {
  if (movable_ && leftHeld_) move(event->globalPos() - dragOffset_);
}

void DropShadowWidget::paintEvent(QPaintEvent*) { shadowpanel::Paint(this); }
