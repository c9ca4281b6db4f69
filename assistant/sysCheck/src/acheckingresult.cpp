/*
 * Shows the outcome of a check as a band with a picture, the score, a state word, the number of
 * abnormal items, the time of the last check and a button to check again. The constructor fills
 * the labels with placeholders for a perfect result. SetCheckResult then replaces picture, score,
 * state and count together, while the time changes only through SetLastCheckTime, so a full
 * refresh takes both calls. The button's click is passed on as Signal_Recheck; no check is started
 * here.
 */
#include "syscheck/acheckingresult.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "adjustsize.h"

namespace {

// Font size follows the width ratio and label height the height ratio. The label has no parent
// yet; the widget takes it over when the layout is set.
QLabel* MakeLabel(const QString& text, const char* name, int pixelSize, bool bold, int height) {
  QFont font(QStringLiteral("微软雅黑"));
  font.setPixelSize(AdjustSize::AdjustWidth(pixelSize));
  font.setBold(bold);
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setFont(font);
  label->setFixedHeight(AdjustSize::AdjustHeight(height));
  return label;
}

}  // namespace

// Only a score of 100 or more gets the good picture: 99 already shows the other one. Both cases
// have a variant for big mode.
QString ACheckingResult::ResultPicture(int nScore) {
  const bool big = AdjustSize::IsBigMode();
  if (nScore < 100)
    return big ? QStringLiteral(":/big/Resources/skin2/big/testResult.png")
               : QStringLiteral(":/Check/Resources/skin2/check/danger.png");
  return big ? QStringLiteral(":/big/Resources/skin2/big/test-4.png")
             : QStringLiteral(":/Check/Resources/skin2/check/test-4.png");
}

ACheckingResult::ACheckingResult(QWidget* parent) : QWidget(parent) {
  m_picture = new QLabel;
  ShowPicture(ResultPicture(100));
  m_title = MakeLabel(QStringLiteral("安全检测结果"), "localLabel", 19, false, 22);
  m_score = MakeLabel(QStringLiteral("100"), "localScoreLabel", 29, true, 33);
  m_state = MakeLabel(QStringLiteral("正常"), "localScoreLabel", 22, false, 25);
  m_count = MakeLabel(QStringLiteral("安全检测发现0个异常"), "localLabel", 15, false, 19);
  // Placeholder time, shown until the first SetLastCheckTime.
  m_time = MakeLabel(QStringLiteral("上次安全检测时间：2019年2月18日13:57:15"), "localLabel", 15,
                     false, 19);
  QFont font(QStringLiteral("微软雅黑"));
  font.setPixelSize(AdjustSize::AdjustWidth(15));
  m_recheck = new QPushButton(QStringLiteral("重新检测"));
  m_recheck->setObjectName("startCheckBtn");
  m_recheck->setFont(font);
  m_recheck->setFixedSize(AdjustSize::AdjustQSize(QSize(100, 35)));
  connect(m_recheck, &QPushButton::clicked, this, &ACheckingResult::Signal_Recheck);

  auto* score = new QHBoxLayout;
  score->addWidget(m_title);
  score->addSpacing(AdjustSize::AdjustWidth(10));
  score->addWidget(m_score);
  score->addSpacing(AdjustSize::AdjustWidth(3));
  score->addWidget(m_state);
  score->addSpacing(AdjustSize::AdjustWidth(10));
  auto* text = new QVBoxLayout;
  text->addLayout(score);
  text->addSpacing(AdjustSize::AdjustHeight(8));
  text->addWidget(m_count);
  text->addSpacing(AdjustSize::AdjustHeight(2));
  text->addWidget(m_time);
  auto* button = new QVBoxLayout;
  button->addStretch();
  button->addWidget(m_recheck);
  button->addStretch();
  auto* row = new QHBoxLayout;
  row->addSpacing(AdjustSize::AdjustWidth(60));
  row->addWidget(m_picture);
  row->addSpacing(AdjustSize::AdjustWidth(30));
  row->addLayout(text);
  // The stretch takes the spare width, so the button stays at the right edge however long the
  // texts are.
  row->addStretch();
  row->addLayout(button);
  row->addSpacing(AdjustSize::AdjustWidth(60));
  setLayout(row);
  // The band's height follows the width ratio, as it always has.
  setFixedHeight(AdjustSize::AdjustWidth(105));
}

// The label is resized to each picture, since the two results may differ in size. A picture that
// fails to load leaves a null pixmap and a label of size 0.
void ACheckingResult::ShowPicture(const QString& path) {
  const QPixmap pixmap(path);
  m_picture->setPixmap(pixmap);
  m_picture->setFixedSize(pixmap.size());
  m_shown = path;
}

void ACheckingResult::SetCheckResult(int nScore, int nErrorCount) {
  // A negative count is shown as 0 and does not by itself make the state abnormal. With a score of
  // 90 and a count of -1, the text reports 0 items, yet the state is abnormal because of the
  // score.
  const int n = nErrorCount < 0 ? 0 : nErrorCount;
  m_count->setText(QStringLiteral("安全检测发现") + QString::number(n) + QStringLiteral("个异常"));
  m_score->setText(QString::number(nScore));
  // A score below 100 is never called normal: items not examined or still waiting for their
  // repair count against it as much as failed ones.
  m_state->setText(n > 0 || nScore < 100 ? QStringLiteral("异常") : QStringLiteral("正常"));
  ShowPicture(ResultPicture(nScore));
  update();
}

// The text is shown as given, with no parsing or check; an empty string leaves just the caption.
void ACheckingResult::SetLastCheckTime(QString strTime) {
  m_time->setText(QStringLiteral("上次安全检测时间：") + strTime);
}
