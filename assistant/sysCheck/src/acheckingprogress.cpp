/*
 * Shows a running check or repair as a band with an animated picture, a text, a progress bar and a
 * cancel button. Recheck and StartRepair each begin a phase by resetting the value, the frame and
 * the colours; CurrentCheckValue and CurrentRepairValue then feed the bar and the text. The timer
 * turns the pictures only while the widget is visible and m_animating is set, and it stops by
 * itself once the value reaches 100. Cancelling stops the animation and emits BreakCheck, leaving
 * the actual stop to whoever listens.
 */
#include "syscheck/acheckingprogress.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "adjustsize.h"

namespace {

// Four pictures at this pace make one turn in 800 ms.
constexpr int kFrameMs = 200;
const char kCheckBar[] =
    "QProgressBar{color:#274abe;text-align:right;}QProgressBar::chunk{background-color:#274abe};";
const char kRepairBar[] =
    "QProgressBar{color:#274abe;text-align:right;}QProgressBar::chunk{background-color:rgb(243,"
    "203,94)};";

QString Folder() {
  return AdjustSize::IsBigMode() ? QStringLiteral(":/big/Resources/skin2/big/")
                                 : QStringLiteral(":/Check/Resources/skin2/check/");
}

}  // namespace

// The check and the repair have parallel picture sets, numbered 1 to 4; check with frame 2 in
// normal mode ends in "check/test-2.png".
QString ACheckingProgress::FramePicture(bool check, int frame) {
  return Folder() + (check ? "test-" : "repair-") + QString::number(frame) + ".png";
}

ACheckingProgress::ACheckingProgress(QWidget* parent) : QWidget(parent) {
  isCheck = true;
  m_picture = new QLabel;
  ShowPicture(FramePicture(true, 4));

  QFont font(QStringLiteral("微软雅黑"));
  font.setPixelSize(AdjustSize::AdjustWidth(18));
  m_text = new QLabel(QStringLiteral("正在执行检测，请稍后..."));
  m_text->setObjectName("localLabel");
  m_text->setFont(font);
  m_text->setFixedHeight(AdjustSize::AdjustHeight(22));

  m_bar = new QProgressBar;
  m_bar->setRange(0, 100);
  m_bar->setTextVisible(true);
  m_bar->setValue(0);
  m_bar->setFixedSize(AdjustSize::AdjustQSize(QSize(470, 20)));
  m_bar->setStyleSheet("QProgressBar{color:#274abe;}");

  m_cancel = new QPushButton(QStringLiteral("取消检测"));
  m_cancel->setFixedSize(AdjustSize::AdjustQSize(QSize(100, 35)));
  m_cancel->setObjectName("startCheckBtn");
  m_cancel->setFont(font);
  connect(m_cancel, &QPushButton::clicked, this, &ACheckingProgress::OnBreakCheck);

  auto* text = new QVBoxLayout;
  text->addSpacing(AdjustSize::AdjustHeight(10));
  text->addWidget(m_text);
  text->addSpacing(AdjustSize::AdjustHeight(5));
  text->addWidget(m_bar);
  text->addSpacing(AdjustSize::AdjustHeight(30));
  auto* button = new QVBoxLayout;
  button->addStretch();
  button->addWidget(m_cancel);
  button->addStretch();
  auto* row = new QHBoxLayout;
  row->addSpacing(AdjustSize::AdjustWidth(60));
  row->addWidget(m_picture);
  row->addSpacing(AdjustSize::AdjustWidth(20));
  row->addLayout(text);
  row->addSpacing(AdjustSize::AdjustWidth(33));
  row->addLayout(button);
  row->addSpacing(AdjustSize::AdjustWidth(60));
  setLayout(row);
  setFixedHeight(AdjustSize::AdjustHeight(105));

  // The timer is only prepared here. With m_animating set, the first showEvent starts it.
  m_timer = new QTimer(this);
  m_timer->setInterval(kFrameMs);
  connect(m_timer, &QTimer::timeout, this, &ACheckingProgress::ChangeCheckIcon);
  m_frameIndex = 0;
  m_animating = true;
}

// The label takes the pixmap's own size. A path that cannot be loaded gives a null pixmap, and the
// label shrinks to nothing.
void ACheckingProgress::ShowPicture(const QString& path) {
  const QPixmap pixmap(path);
  m_picture->setPixmap(pixmap);
  m_picture->setFixedSize(pixmap.size());
  m_shown = path;
}

// A phase begun while the widget is hidden keeps m_animating set, and showEvent calls this again
// to start the timer then.
void ACheckingProgress::StartFrames() {
  if (m_animating && isVisible()) m_timer->start();
}

void ACheckingProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  StartFrames();
}

// Only the timer stops; m_animating is kept, so the animation goes on when the widget is shown
// again.
void ACheckingProgress::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_timer->stop();
}

void ACheckingProgress::CurrentCheckValue(int nValue, QString strDsp) {
  m_bar->setValue(nValue);
  m_text->setText(QStringLiteral("正在检测 ") + strDsp);
  mCurrentValue = nValue;
}

void ACheckingProgress::ChangeCheckIcon() {
  ++m_frameIndex;
  int frame = m_frameIndex;
  // The index runs 1, 2, 3; at 4 the fourth picture is shown and the index returns to 0, so the
  // next tick shows picture 1.
  if (frame < 1 || frame > 3) {
    frame = 4;
    m_frameIndex = 0;
  }
  ShowPicture(FramePicture(isCheck, frame));
  update();
  // Tested after the picture is drawn, so a finished phase gets one last frame. Clearing
  // m_animating keeps a later showEvent from starting the timer again.
  if (mCurrentValue == 100) {
    m_timer->stop();
    m_animating = false;
  }
}

// The value must leave 100 here, or the first tick would end the new animation at once.
void ACheckingProgress::Recheck() {
  mCurrentValue = 0;
  m_frameIndex = 0;
  isCheck = true;
  m_animating = true;
  StartFrames();
  m_bar->setStyleSheet(QString::fromLatin1(kCheckBar));
  m_bar->setValue(0);
  m_text->setStyleSheet("QLabel{color:#274abe};");
  m_text->setText(QString());
}

// Clearing m_animating as well as stopping the timer keeps the animation off if the widget is
// hidden and shown again.
void ACheckingProgress::OnBreakCheck() {
  mCurrentValue = 0;
  m_frameIndex = 0;
  m_animating = false;
  m_timer->stop();
  emit BreakCheck();
}

// Switches the pictures and the bar to the repair look. The text keeps its old colour and words
// until the first CurrentRepairValue.
void ACheckingProgress::StartRepair() {
  qDebug() << "Progress:StartRepair-";
  isCheck = false;
  m_frameIndex = 0;
  mCurrentValue = 0;
  m_animating = true;
  StartFrames();
  m_bar->setStyleSheet(QString::fromLatin1(kRepairBar));
  m_bar->setValue(0);
  update();
}

void ACheckingProgress::CurrentRepairValue(int nValue, QString strDsp) {
  qDebug() << "CurrentRepairValue:" << nValue << "," << strDsp;
  m_text->setStyleSheet("QLabel{color:rgb(243,203,94)};");
  m_text->setText(QStringLiteral("正在修复 ") + strDsp);
  m_bar->setValue(nValue);
  mCurrentValue = nValue;
  update();
}
