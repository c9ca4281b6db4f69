#pragma once
// Base of the main windows: frameless, translucent, a white panel with a soft shadow, always
// dragged with the left button by any area whose presses no child takes.
#include <QDialog>
#include <QPoint>

class RectShadowSet : public QDialog {
  Q_OBJECT

 public:
  explicit RectShadowSet(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // Escape would reject the dialog and close it; a main window stays open.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPoint dragOffset_;
  bool leftHeld_ = false;
};
