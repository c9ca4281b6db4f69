#pragma once
// The prompt that demands the update: "现在升级" answers Sig_IsNowUpdate(true); any other way out
// (its close button, Escape, the window being closed) refuses the update with Sig_NoUpdate, on
// which the assistant quits.
#include "dropshadowwidget.h"

class QHBoxLayout;
class QLabel;

class UpdateTipsDlgForce : public DropShadowWidget {
  Q_OBJECT

 public:
  explicit UpdateTipsDlgForce(QWidget* parent = nullptr);
  ~UpdateTipsDlgForce() override;

  QLabel* Message() const { return message_; }
  QHBoxLayout* TitleRow() const { return titleRow_; }

 signals:
  void Sig_IsNowUpdate(bool isNow);
  void Sig_NoUpdate();

 public slots:
  void SetUpdate();
  void SetLaterUpdate();
  // Escape and a close of the window end here: without an answer the update counts as refused,
  // as the close button does.
  void reject() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* titleRow_;
  QLabel* message_;
  bool answered_ = false;
};
