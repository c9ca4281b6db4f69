/*
 * Builds the updater's title bar: logo and title on the left, minimise and close buttons on the
 * right. The constructor does all the work, and clicks are handed on to showMin and closeWidget.
 */
#include "updater/titleclass.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "pushbuttonclass.h"
#include "uilook.h"
#include "uipictures.h"

namespace updater {

TitleClass::TitleClass(QWidget* parent) : QWidget(parent) {
  // The large logo is drawn at twice the pixels of its place in the layout.
  const bool big = AdjustSize::IsBigMode();
  const QString logoPath =
      big ? ":/DownloadWnd/Resources/big/ca_big.png" : ":/DownloadWnd/Resources/CA-logo.png";
  const QPixmap picture(logoPath);
  // Halving comes before the screen scaling: a large picture 80 pixels wide takes 40 layout units,
  // which AdjustQSize then adapts.
  const QSize logoSize = AdjustSize::AdjustQSize(big ? picture.size() / 2 : picture.size());
  auto* logo = new QLabel;
  logo->setPixmap(uipictures::Scaled(logoPath, logoSize));
  logo->setFixedSize(logoSize);

  QFont titleFont(QString::fromUtf8(uilook::kYaHei));
  titleFont.setPixelSize(AdjustSize::AdjustWidth(13));
  auto* title = new QLabel("证书助手升级程序");
  title->setObjectName("whiteLabel");
  title->setFont(titleFont);
  title->setContentsMargins(15, 0, 0, 0);

  // The widgets are created without a parent; setLayout below gives them to this one, which then
  // deletes them.
  auto* minButton = new PushButtonClass;
  auto* closeButton = new PushButtonClass;
  minButton->SetPicName(":/DownloadWnd/Resources/min");
  closeButton->SetPicName(":/DownloadWnd/Resources/close");
  connect(minButton, &PushButtonClass::clicked, this, &TitleClass::showMin);
  connect(closeButton, &PushButtonClass::clicked, this, &TitleClass::closeWidget);

  auto* row = new QHBoxLayout;
  row->addSpacing(AdjustSize::AdjustHeight(5));
  row->addWidget(logo, 0, Qt::AlignVCenter);
  row->addWidget(title, 0, Qt::AlignVCenter);
  row->addStretch();
  row->addSpacing(AdjustSize::AdjustHeight(2));
  row->addWidget(minButton, 0, Qt::AlignTop);
  row->addWidget(closeButton, 0, Qt::AlignTop);
  // With no automatic spacing, the gaps come only from the explicit spacings, the title's left
  // margin and the row's right margin.
  row->setSpacing(0);
  row->setContentsMargins(0, 0, 5, 0);

  auto* layout = new QVBoxLayout;
  layout->addLayout(row);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  setLayout(layout);
  // Only the height is fixed; the stretch in the row takes up any extra width.
  setFixedHeight(AdjustSize::AdjustHeight(30));
}

}  // namespace updater
