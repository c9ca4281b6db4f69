/*
 * Builds the start page, which urges the user to run a check, shows when the last one ran and
 * offers a large start button. Everything is set up in the constructor: the stored time is read
 * from the client configuration once, and a click on the button is passed on as Signal_StartCheck,
 * so the check itself is begun by the listener.
 */
#include "syscheck/asyscheckdlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "xcommon.h"

namespace {

QFont PageFont(int pixelSize) {
  QFont font(QStringLiteral("微软雅黑"));
  font.setPixelSize(AdjustSize::AdjustWidth(pixelSize));
  return font;
}

// Made without a parent; setLayout at the end of the constructor hands the labels to the dialog,
// which then deletes them.
QLabel* MakeLabel(const QString& text, const char* name, int pixelSize) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setFont(PageFont(pixelSize));
  return label;
}

}  // namespace

ASysCheckDlg::ASysCheckDlg(QWidget* parent) : QDialog(parent) {
  const QPixmap picture(AdjustSize::IsBigMode()
                            ? QStringLiteral(":/big/Resources/skin2/big/test-4.png")
                            : QStringLiteral(":/Check/Resources/skin2/check/test-4.png"));
  m_picture = new QLabel;
  m_picture->setPixmap(picture);
  // Fixed to the picture's own size, so the layout can neither stretch nor squeeze the label
  // around it.
  m_picture->setFixedSize(picture.size());

  // Read when the page is built, so a check finished later does not change the time shown by this
  // code.
  t_client_cfg cfg;
  XCommon::ReadClientCfg(cfg);
  QLabel* title =
      MakeLabel(QStringLiteral("您还没有对证书助手环境进行安全检测，建议立即进行安全检测！"),
                "checkInitTitle", 16);
  QLabel* desc = MakeLabel(QStringLiteral("为确保证书助手环境正常，建议您每次使用时进行安全检测"),
                           "checkDesp", 13);
  m_lastCheck =
      MakeLabel(QStringLiteral("上次安全检测时间：") + cfg.lastCheckTime, "checkInitTime", 13);

  m_start = new QPushButton(QStringLiteral("开始检测"));
  m_start->setObjectName("startCheckBtn");
  m_start->setFixedSize(AdjustSize::AdjustQSize(QSize(175, 58)));
  m_start->setFont(PageFont(23));
  connect(m_start, &QPushButton::clicked, this, &ASysCheckDlg::Signal_StartCheck);

  auto* text = new QVBoxLayout;
  text->addWidget(title);
  text->addSpacing(20);
  text->addWidget(desc);
  text->addSpacing(8);
  text->addWidget(m_lastCheck);
  auto* top = new QHBoxLayout;
  top->addStretch();
  top->addWidget(m_picture);
  top->addSpacing(AdjustSize::AdjustWidth(30));
  top->addLayout(text);
  top->addStretch();
  auto* button = new QHBoxLayout;
  button->addStretch();
  button->addWidget(m_start);
  button->addStretch();
  auto* page = new QVBoxLayout;
  page->addSpacing(AdjustSize::AdjustHeight(50));
  page->addLayout(top);
  // The two gaps add up: 30 + 50 = 80 units before scaling between the text and the button.
  page->addSpacing(AdjustSize::AdjustHeight(30));
  page->addSpacing(AdjustSize::AdjustHeight(50));
  page->addLayout(button);
  page->addStretch();
  setLayout(page);
}
