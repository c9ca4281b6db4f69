#pragma once
// The prompt that offers a new version and lets the user postpone it. Sig_IsNowUpdate carries
// the choice; the close button and Escape close it without an answer.
#include "dropshadowwidget.h"

class QHBoxLayout;
class QLabel;

class UpdateTipsDlg : public DropShadowWidget {
  Q_OBJECT

 public:
  explicit UpdateTipsDlg(QWidget* parent = nullptr);
  ~UpdateTipsDlg() override;

  QLabel* Message() const { return message_; }
  QHBoxLayout* TitleRow() const { return titleRow_; }

 signals:
  void Sig_IsNowUpdate(bool isNow);

 public slots:
  void SetUpdate();
  void SetLaterUpdate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QHBoxLayout* titleRow_;
  QLabel* message_;
};
