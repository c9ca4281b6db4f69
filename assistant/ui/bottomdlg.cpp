#include "bottomdlg.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "homeurl.h"
#include "uilook.h"
#include "xcommon.h"

BottomDlg::BottomDlg(QWidget* parent) : QWidget(parent) {
  QFont font(QString::fromUtf8(uilook::kYaHei));
  font.setPixelSize(AdjustSize::AdjustWidth(12));

  name_ = new QLabel(QStringLiteral("Velmora:"));
  name_->setObjectName("whiteLabel");
  name_->setFont(font);
  name_->setFixedHeight(AdjustSize::AdjustHeight(18));

  site_ = new QPushButton(homeurl::HostOf(homeurl::Address()));
  site_->setObjectName("homeurlBtn");
  site_->setCursor(Qt::PointingHandCursor);
  site_->setFont(font);
  site_->setFixedHeight(AdjustSize::AdjustHeight(18));

  QString installed;
  XCommon::ReadLocalVersion(installed);
  version_ = new QLabel(QStringLiteral("版本：") + installed);
  version_->setObjectName("whiteLabel");
  version_->setFont(font);
  version_->setFixedHeight(AdjustSize::AdjustHeight(18));

  auto* row = new QHBoxLayout;
  row->addSpacing(5);
  row->addWidget(name_, 0, Qt::AlignVCenter);
  row->addWidget(site_, 0, Qt::AlignVCenter);
  row->addStretch();
  row->addWidget(version_, 0, Qt::AlignVCenter);
  row->addSpacing(5);

  auto* column = new QVBoxLayout;
  column->addStretch();
  column->addLayout(row);
  column->addStretch();
  setLayout(column);

  setFixedHeight(AdjustSize::AdjustHeight(30));
  connect(site_, &QPushButton::clicked, this, &BottomDlg::OpenHomeUrl);
}

void BottomDlg::OpenHomeUrl() { XCommon::OpenUrl(homeurl::Address()); }
