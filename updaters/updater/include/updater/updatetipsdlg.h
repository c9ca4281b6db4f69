#pragma once
// The question before the updater stops: "确定" stops, "取消" and the close button let the update
// go on.
#include <QString>

#include "dropshadowwidget.h"

class QPushButton;
class QToolButton;

namespace updater {

class UpdateTipsDlg : public DropShadowWidget {
  Q_OBJECT

 public:
  explicit UpdateTipsDlg(QWidget* parent = nullptr);

  bool StopChosen() const { return stop_; }
  QPushButton* StopButton() const { return stopButton_; }
  QPushButton* CancelButton() const { return cancelButton_; }
  QToolButton* CloseButton() const { return closeButton_; }

 public slots:
  void SetUpdate();
  void SetLaterUpdate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QToolButton* closeButton_;
  QPushButton* stopButton_;
  QPushButton* cancelButton_;
  bool stop_ = false;
};

}  // namespace updater
