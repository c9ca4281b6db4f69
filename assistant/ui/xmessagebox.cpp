#include "xmessagebox.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "uilook.h"
#include "uipictures.h"

namespace {
const char* const kWarning = ":/Check/Resources/skin2/check/warning.png";
const char* const kClose = ":/Velmora/Resources/skin2/close.png";
const char* const kBand = ":/Tab/Resources/skin2/bg.png";
}  // namespace

XMessageBox::XMessageBox(QWidget* parent) : DropShadowWidget(parent) {
  baseSize_ = AdjustSize::AdjustQSize(QSize(280, 160));
  setFixedSize(baseSize_);
  movable_ = false;

  auto* warning = new QLabel;
  const QSize warningSize = AdjustSize::AdjustQSize(QSize(20, 24));
  warning->setPixmap(uipictures::Scaled(uipictures::ForScreen(kWarning), warningSize));
  warning->setFixedSize(warningSize);

  QFont titleFont(QString::fromUtf8(uilook::kYaHei));
  titleFont.setPixelSize(AdjustSize::AdjustWidth(19));
  titleFont.setBold(true);
  auto* title = new QLabel;
  title->setObjectName("whiteLabel");
  title->setText(QStringLiteral("提示"));
  title->setFont(titleFont);

  auto* close = new QToolButton;
  const QPixmap closePicture(kClose);
  close->setIcon(QIcon(closePicture));
  close->setIconSize(closePicture.size());
  close->setFixedSize(closePicture.size());
  close->setObjectName("closeBtn");

  titleRow_ = new QHBoxLayout;
  titleRow_->addWidget(warning, 0, Qt::AlignTop);
  titleRow_->addWidget(title, 0, Qt::AlignTop);
  titleRow_->addStretch();
  titleRow_->addWidget(close, 0, Qt::AlignTop);

  // The message wraps at the box's inner width instead of being cut off by the fixed size.
  message_ = new QLabel;
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  auto* messageRow = new QHBoxLayout;
  messageRow->addWidget(message_, 0, Qt::AlignCenter);

  auto* ok = new QPushButton(QStringLiteral("确定"));
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(ok, 0, Qt::AlignCenter);

  auto* main = new QVBoxLayout;
  main->addLayout(titleRow_);
  main->addSpacing(AdjustSize::AdjustHeight(30));
  main->addLayout(messageRow);
  main->addStretch();
  main->addLayout(buttonRow);
  main->addSpacing(AdjustSize::AdjustHeight(10));
  setLayout(main);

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
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawPixmap(QRect(5, 5, width() - 10, height() - 10), QPixmap(kBand));
  // The band is 40 pixels high at 1920 x 1080 and grows with the title row it lies behind, so
  // that the white title stays on blue on large screens too.
  const int band = AdjustSize::AdjustHeight(40);
  painter.fillRect(QRect(5, 5 + band, width() - 10, height() - 10 - band), Qt::white);
}
