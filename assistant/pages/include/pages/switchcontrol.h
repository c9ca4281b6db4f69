#pragma once
// The animated on/off switch of the settings page: a rounded track whose knob slides one pixel
// every 10 ms to the end of the state.
#include <QColor>
#include <QTimer>
#include <QWidget>

class SwitchControl : public QWidget {
  Q_OBJECT
 public:
  explicit SwitchControl(QWidget* parent = nullptr);

  bool isChecked() const { return checked_; }
  // Sets the state and slides the knob there; emits nothing, so showing a stored state never
  // writes it back.
  void setChecked(bool checked);
  // The knob centre's position now (for the look of the switch).
  double KnobX() const { return knobX_; }
  bool Animating() const { return timer_.isActive(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void toggled(bool checked);

 public slots:
  void onTimeout();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  double OnEnd() const { return width() - trackHeight_; }
  double OffEnd() const { return trackHeight_ / 2; }

  bool checked_ = false;
  QColor background_{190, 190, 190, 255};
  QColor checkedColor_{39, 74, 190, 255};
  QColor disabledColor_{220, 220, 220, 255};
  QColor thumbColor_{220, 220, 220, 255};
  double radius_ = 8.0;
  double knobX_ = 8.0;
  double knobY_ = 8.0;
  qint16 trackHeight_ = 16;
  qint16 margin_ = 3;
  QTimer timer_;
};
