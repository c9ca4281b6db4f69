#include "traysystem.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

#include "adjustsize.h"

TraySystem::TraySystem(QObject* parent) : QSystemTrayIcon(parent) {
  setIcon(QIcon(":/Velmora/Resources/skin2/16-16.png"));
  setToolTip(QStringLiteral("证书助手"));

  menu_ = std::make_unique<QMenu>();
  open_ = new QAction(this);
  exit_ = new QAction(this);
  open_->setText(QStringLiteral("打开"));
  exit_->setText(QStringLiteral("退出"));
  menu_->addAction(open_);
  menu_->addAction(exit_);

  menu_->setFixedWidth(AdjustSize::AdjustWidth(120));
  menu_->setStyleSheet(QString(" QMenu::item{ font-size:%1px; height:%2px; }")
                           .arg(AdjustSize::AdjustHeight(15))
                           .arg(AdjustSize::AdjustHeight(22)));

  connect(open_, &QAction::triggered, this, &TraySystem::showWidget);
  connect(exit_, &QAction::triggered, this, &TraySystem::quitApp);

  setContextMenu(menu_.get());
}

TraySystem::~TraySystem() = default;
