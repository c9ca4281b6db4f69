/*
 * Builds a static page that asks the user to plug in the USB key, with a bold line of text above a
 * picture, and keeps no state of its own.
 */
#include "certdlg/acertinfodlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "yahei_font.h"

ACertInfoDlg::ACertInfoDlg(QWidget* parent) : QDialog(parent) {
  auto* text = new QLabel(QStringLiteral("请确认已将USB Key插入电脑"));
  text->setObjectName("localLabel");
  text->setFont(YaHeiFont(32, true));
  const QPixmap picture(AdjustSize::IsBigMode() ? ":/big/Resources/skin2/big/USB.png"
                                                : ":/Cert/Resources/skin2/cert/picture.png");
  auto* pictureLabel = new QLabel;
  pictureLabel->setPixmap(picture);
  // The label takes the pixel size of whichever picture was loaded, so this size does not go
  // through AdjustSize like the spacings around it.
  pictureLabel->setFixedSize(picture.size());

  auto* column = new QVBoxLayout;
  column->addSpacing(AdjustSize::AdjustHeight(60));
  column->addWidget(text);
  column->addSpacing(AdjustSize::AdjustHeight(40));
  column->addWidget(pictureLabel);
  column->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addStretch();
  layout->addLayout(column);
  layout->addStretch();
}
