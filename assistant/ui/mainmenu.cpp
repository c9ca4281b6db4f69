#include "mainmenu.h"

#include <QAction>
#include <QDebug>

#include "adjustsize.h"
#include "homeurl.h"
#include "xcommon.h"

MainMenu::MainMenu(QWidget* parent) : QMenu(parent) {
  setting_ = new QAction(this);
  about_ = new QAction(this);
  webSite_ = new QAction(this);

  const QString style = QString(" QMenu::item{ font-size:%1px; height:%2px; }")
                            .arg(AdjustSize::AdjustWidth(15))
                            .arg(AdjustSize::AdjustWidth(20));
  qDebug() << "--------MainSettingMenuStyle=" << style;
  setStyleSheet(style);
  setFixedWidth(AdjustSize::AdjustWidth(100));

  setting_->setText(QStringLiteral("系统设置"));
  webSite_->setText(QStringLiteral("官方网站"));
  about_->setText(QStringLiteral("关于"));

  addAction(setting_);
  addSeparator();
  addAction(webSite_);
  addSeparator();
  addAction(about_);

  connect(setting_, &QAction::triggered, this, &MainMenu::showSetting);
  connect(webSite_, &QAction::triggered, this, &MainMenu::showPage);
  connect(about_, &QAction::triggered, this, &MainMenu::showAbout);
}

void MainMenu::showPage() { XCommon::OpenUrl(homeurl::Address()); }
