#include "titleclass.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "pushbuttonclass.h"
#include "uilook.h"
#include "uipictures.h"
#include "xbutton.h"

namespace {

// A label that shows a picture at its scaled layout size.
QLabel* pictureLabel(const QString& path) {
  auto* label = new QLabel;
  const QSize size = AdjustSize::AdjustQSize(uipictures::LayoutSize(path));
  label->setPixmap(uipictures::Scaled(path, size));
  label->setFixedSize(size);
  return label;
}

}  // namespace

TitleClass::TitleClass(QWidget* parent) : QWidget(parent) {
  const bool big = AdjustSize::IsBigMode();
  QLabel* logo = pictureLabel(big ? ":/big/Resources/skin2/big/ca_big.png"
                                  : ":/Velmora/Resources/skin2/CA-logo.png");

  QFont titleFont(QString::fromUtf8(uilook::kYaHei));
  titleFont.setPixelSize(AdjustSize::AdjustWidth(13));
  title_ = new QLabel;
  title_->setObjectName("whiteLabel");
  title_->setText(QStringLiteral("证书助手"));
  title_->setFont(titleFont);

  minButton_ = new PushButtonClass;
  closeButton_ = new PushButtonClass;
  settingButton_ = new PushButtonClass;
  minButton_->SetPicName(":/Velmora/Resources/skin2/min");
  closeButton_->SetPicName(":/Velmora/Resources/skin2/close");
  settingButton_->SetPicName(":/Velmora/Resources/skin2/setting");
  connect(settingButton_, &PushButtonClass::clicked, this, &TitleClass::showMainMenu);
  connect(minButton_, &PushButtonClass::clicked, this, &TitleClass::showMin);
  connect(closeButton_, &PushButtonClass::clicked, this, &TitleClass::closeWidget);

  auto* settingColumn = new QVBoxLayout;
  settingColumn->addSpacing(AdjustSize::AdjustHeight(5));
  settingColumn->addWidget(settingButton_);
  settingColumn->addStretch();

  auto* topRow = new QHBoxLayout;
  topRow->addSpacing(AdjustSize::AdjustHeight(5));
  topRow->addWidget(logo, 0, Qt::AlignVCenter);
  topRow->addWidget(title_, 0, Qt::AlignVCenter);
  topRow->addStretch();
  topRow->addLayout(settingColumn);
  topRow->addSpacing(AdjustSize::AdjustHeight(2));
  topRow->addWidget(minButton_, 0, Qt::AlignTop);
  topRow->addWidget(closeButton_, 0, Qt::AlignTop);
  topRow->setSpacing(0);
  topRow->setContentsMargins(0, 0, 5, 0);
  title_->setContentsMargins(15, 0, 0, 0);
  settingButton_->setContentsMargins(0, 3, 0, 0);

  const QString tabDir = big ? QStringLiteral(":/big/Resources/skin2/big/")
                             : QStringLiteral(":/Tab/Resources/skin2/tab/");
  const char* const pictures[] = {"test-normal.png", "cer-normal.png", "news-normal.png",
                                  "service-normal.png"};
  auto* tabRow = new QHBoxLayout;
  for (int i = 0; i < 4; ++i) {
    auto* tab = new XButton(tabDir + pictures[i]);
    tabs_.append(tab);
    // Each tab reports its index as text, as the owner's turnPage slot takes it.
    connect(tab, &XButton::clicked, this, [this, i] { turnPage(QString::number(i)); });
    tabRow->addWidget(tab, 0, Qt::AlignBottom);
    tabRow->addSpacing(AdjustSize::AdjustWidth(30));
  }

  longLogo_ = pictureLabel(big ? ":/big/Resources/skin2/big/long_big.png"
                               : ":/Velmora/Resources/skin2/logo-long.png");
  longLogo_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  auto* logoColumn = new QVBoxLayout;
  logoColumn->addWidget(longLogo_);
  logoColumn->setSpacing(5);
  logoColumn->setContentsMargins(0, 0, 0, 0);
  tabRow->addStretch();
  tabRow->addLayout(logoColumn);
  tabRow->setSpacing(AdjustSize::AdjustWidth(8));
  tabRow->setContentsMargins(15, 0, 15, 0);

  auto* main = new QVBoxLayout;
  main->addLayout(topRow);
  main->addLayout(tabRow);
  main->setSpacing(0);
  main->setContentsMargins(0, 0, 0, 0);
  setLayout(main);

  settingButton_->setToolTip(QStringLiteral("设置"));
  minButton_->setToolTip(QStringLiteral("最小化"));
  closeButton_->setToolTip(QStringLiteral("关闭窗口"));
  const char* const texts[] = {"检测", "证书", "公告", "服务大厅"};
  for (int i = 0; i < tabs_.size(); ++i) tabs_[i]->setText(QString::fromUtf8(texts[i]));

  setFixedHeight(AdjustSize::AdjustHeight(110));
}

void TitleClass::turnPage(QString current_page) {
  bool ok = false;
  int n = current_page.toInt(&ok, 10);
  if (!ok) n = 0;
  Select(n);
  emit turnPage(n);
}

void TitleClass::SetIndexFocus(int nIndex) { Select(nIndex); }

void TitleClass::Select(int index) {
  for (int i = 0; i < tabs_.size(); ++i) tabs_[i]->SetSelected(i == index);
}
