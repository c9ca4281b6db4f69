#pragma once
// A push button drawn entirely from three pictures: NAME, NAME_hover and NAME_pressed.
#include <QPushButton>
#include <QString>

class PushButtonClass : public QPushButton {
  Q_OBJECT

 public:
  enum State { Normal = 0, Hover = 1, Pressed = 2 };

  explicit PushButtonClass(QWidget* parent = nullptr);

  // The resource path of the normal picture without suffix; fixes the button to its scaled size.
  void SetPicName(const QString& name);

  int State() const { return state_; }
  // The picture the button draws in its current state.
  QString CurrentPicture() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int state_ = Normal;
  QString picName_;
  bool pressed_ = false;
};
