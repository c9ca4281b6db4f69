#pragma once
// The programs' only message box: a small modal box with a warning sign, the title "提示", the
// message and an OK button "确定". Closing it in any way ends exec() with 0.
#include <QString>

#include "dropshadowwidget.h"

class QHBoxLayout;
class QLabel;

class XMessageBox : public DropShadowWidget {
  Q_OBJECT

 public:
  explicit XMessageBox(QWidget* parent = nullptr);

  // Sets the message; a message wider than the box wraps and the box grows to show it whole.
  void SetText(const QString& text);
  QString Text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void FitHeight();

  QHBoxLayout* titleRow_;
  QLabel* message_;
  QSize baseSize_;
};
