#pragma once
// Base of the pop-up dialogs: frameless, translucent, a white panel with a soft shadow, and
// dragged with the left button unless the derived dialog switches that off.
#include <QDialog>
#include <QPoint>

class DropShadowWidget : public QDialog {
  Q_OBJECT

 public:
  explicit DropShadowWidget(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  bool movable_;

 private:
  QPoint dragOffset_;
  bool leftHeld_ = false;
};
