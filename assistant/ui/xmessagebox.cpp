#include "xmessagebox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "promptframe.h"

XMessageBox::XMessageBox(QWidget* parent) : DropShadowWidget(parent) {
  baseSize_ = AdjustSize::AdjustQSize(QSize(280, 160));
  setFixedSize(baseSize_);
  movable_ = false;

  QToolButton* close = nullptr;
  titleRow_ = promptframe::TitleRow(&close);

  // The message wraps at the box's inner width instead of being cut off by the fixed size.
  message_ = new QLabel;
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  auto* messageRow = new QHBoxLayout;
  messageRow->addWidget(message_, 0, Qt::AlignCenter);

  auto* ok = new QPushButton(QStringLiteral("确定"));
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(ok, 0, Qt::AlignCenter);

  QVBoxLayout* main = promptframe::Arrange(this, titleRow_, messageRow, buttonRow);

  const QMargins m = main->contentsMargins();
  message_->setFixedWidth(baseSize_.width() - m.left() - m.right());

  connect(close, &QToolButton::clicked, this, &QWidget::close);
  connect(ok, &QPushButton::clicked, this, &QWidget::close);
}

void XMessageBox::SetText(const QString& text) {
  message_->setText(text);
  FitHeight();
}

QString XMessageBox::Text() const { return message_->text(); }

void XMessageBox::FitHeight() {
  // The box keeps its size for a message of one line and grows by what further lines need.
  message_->ensurePolished();
  message_->setMinimumHeight(0);  // the label's height for a width never goes below its minimum
  const int width = message_->width();
  const int needed = message_->heightForWidth(width);
  QLabel oneLine(QStringLiteral("确"));
  oneLine.setFont(message_->font());
  oneLine.setWordWrap(true);
  const int extra = qMax(0, needed - oneLine.heightForWidth(width));
  message_->setMinimumHeight(needed);
  setFixedSize(baseSize_.width(), baseSize_.height() + extra);
}

void XMessageBox::paintEvent(QPaintEvent* event) {
  DropShadowWidget::paintEvent(event);
  promptframe::PaintBand(this);
}
