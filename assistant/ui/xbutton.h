#pragma once
// A transparent tool button with a picture above its text and a soft light highlight while the
// mouse is over it or it is the selected one of its group. It reacts on the press.
#include <QString>
#include <QToolButton>

class XButton : public QToolButton {
 public:
  explicit XButton(const QString& picture, QWidget* parent = nullptr);

  void SetSelected(bool selected);
  bool IsSelected() const { return selected_; }
  bool IsHover() const { return hover_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool hover_ = false;
  bool selected_ = false;
};
