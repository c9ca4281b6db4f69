/*
 * Asks whether to quit the updater and keeps the answer in stop_. The constructor lays out title
 * row, question and buttons; the confirm button leads to SetUpdate, while cancel and the corner
 * cross share SetLaterUpdate. Both slots record the answer and close the dialog, and paintEvent
 * draws the background behind it all.
 */
#include "updater/updatetipsdlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "uilook.h"
#include "uipictures.h"

namespace updater {

namespace {
const char kBand[] = ":/DownloadWnd/Resources/bg.png";
}

UpdateTipsDlg::UpdateTipsDlg(QWidget* parent) : DropShadowWidget(parent) {
  setFixedSize(AdjustSize::AdjustQSize(QSize(280, 160)));

  auto* picture = new QLabel;
  picture->setFixedSize(AdjustSize::AdjustQSize(QSize(20, 24)));
  const QString warning = uipictures::ForScreen(":/Check/Resources/skin2/check/warning.png");
  // The picture is scaled to the label's size, so the fixed size has to be set before this.
  picture->setPixmap(uipictures::Scaled(warning, picture->size()));
  QFont titleFont(QString::fromUtf8(uilook::kYaHei));
  titleFont.setPixelSize(AdjustSize::AdjustWidth(19));
  titleFont.setBold(true);
  auto* title = new QLabel("提示");
  title->setObjectName("whiteLabel");
  title->setFont(titleFont);
  closeButton_ = new QToolButton;
  const QPixmap close(":/DownloadWnd/Resources/close.png");
  // The button takes its size from its own picture, so a new close.png changes the title row as
  // well.
  const QSize closeSize = AdjustSize::AdjustQSize(close.size());
  closeButton_->setIcon(close);
  closeButton_->setIconSize(closeSize);
  closeButton_->setFixedSize(closeSize);
  closeButton_->setObjectName("closeBtn");

  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(picture, 0, Qt::AlignTop);
  titleRow->addWidget(title, 0, Qt::AlignTop);
  titleRow->addStretch();
  titleRow->addWidget(closeButton_, 0, Qt::AlignTop);

  // The question and its answers grow with the dialog on large screens.
  QFont textFont(QString::fromUtf8(uilook::kYaHei));
  textFont.setPixelSize(AdjustSize::AdjustWidth(13));
  auto* message = new QLabel("是否要退出更新程序？");
  message->setFont(textFont);
  auto* messageRow = new QHBoxLayout;
  messageRow->addWidget(message, 0, Qt::AlignCenter);

  stopButton_ = new QPushButton("确定");
  cancelButton_ = new QPushButton("取消");
  stopButton_->setFont(textFont);
  cancelButton_->setFont(textFont);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(stopButton_);
  buttonRow->addSpacing(AdjustSize::AdjustWidth(20));
  buttonRow->addWidget(cancelButton_);
  buttonRow->addStretch();

  auto* layout = new QVBoxLayout;
  layout->addLayout(titleRow);
  layout->addSpacing(AdjustSize::AdjustHeight(30));
  layout->addLayout(messageRow);
  // Spare height gathers here, which keeps the buttons at the bottom edge.
  layout->addStretch();
  layout->addLayout(buttonRow);
  layout->addSpacing(AdjustSize::AdjustHeight(10));
  setLayout(layout);

  // The corner cross counts as "no": closing the question that way lets the update go on.
  connect(closeButton_, &QToolButton::clicked, this, &UpdateTipsDlg::SetLaterUpdate);
  connect(stopButton_, &QPushButton::clicked, this, &UpdateTipsDlg::SetUpdate);
  connect(cancelButton_, &QPushButton::clicked, this, &UpdateTipsDlg::SetLaterUpdate);
}

// Despite its name, this is the "yes, quit" answer. stop_ is set before close(), so whatever
// reacts to the closing already sees it.
void UpdateTipsDlg::SetUpdate() {
  stop_ = true;
  close();
}

// The "no" answer; it resets stop_, so an earlier "yes" does not linger if the dialog is shown
// again.
void UpdateTipsDlg::SetLaterUpdate() {
  stop_ = false;
  close();
}

// The base class paints first, and everything here stays 5 pixels inside the edge so that its
// border remains visible.
void UpdateTipsDlg::paintEvent(QPaintEvent* event) {
  DropShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.drawPixmap(QRect(5, 5, width() - 10, height() - 10), QPixmap(kBand));
  // The band behind the title row grows with it on large screens.
  const int band = AdjustSize::AdjustHeight(40);
  // White covers the picture below the band. At an unscaled height of 160 with a band of 40, it
  // starts at 45 and is 110 high, ending at 155.
  painter.fillRect(QRect(5, 5 + band, width() - 10, height() - 10 - band), Qt::white);
}

}  // namespace updater
