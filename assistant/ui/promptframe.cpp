#include "promptframe.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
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

namespace promptframe {

QHBoxLayout* TitleRow(QToolButton** close) {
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

  QToolButton* button = CloseButton();

  auto* row = new QHBoxLayout;
  row->addWidget(warning, 0, Qt::AlignTop);
  row->addWidget(title, 0, Qt::AlignTop);
  row->addStretch();
  row->addWidget(button, 0, Qt::AlignTop);
  if (close) *close = button;
  return row;
}

QToolButton* CloseButton() {
  auto* button = new QToolButton;
  const QPixmap closePicture(kClose);
  button->setIcon(QIcon(closePicture));
  button->setIconSize(closePicture.size());
  button->setFixedSize(closePicture.size());
  button->setObjectName("closeBtn");
  return button;
}

QVBoxLayout* Arrange(QWidget* dialog, QHBoxLayout* titleRow, QLayout* messageRow,
                     QLayout* buttonRow) {
  auto* main = new QVBoxLayout;
  main->addLayout(titleRow);
  main->addSpacing(AdjustSize::AdjustHeight(30));
  main->addLayout(messageRow);
  main->addStretch();
  main->addLayout(buttonRow);
  main->addSpacing(AdjustSize::AdjustHeight(10));
  dialog->setLayout(main);
  return main;
}

int BandHeight() { return AdjustSize::AdjustHeight(40); }

void PaintBand(QWidget* dialog) {
  QPainter painter(dialog);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  const int w = dialog->width();
  const int h = dialog->height();
  painter.drawPixmap(QRect(5, 5, w - 10, h - 10), QPixmap(kBand));
  const int band = BandHeight();
  painter.fillRect(QRect(5, 5 + band, w - 10, h - 10 - band), Qt::white);
}

}  // namespace promptframe
