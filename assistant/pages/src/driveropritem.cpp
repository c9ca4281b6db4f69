/*
 * Keeps both buttons in one cell and shows one of them; either press ends in the same slot, which
 * reports the stored operation and row index and leaves the work to the receiver.
 */
#include "pages/driveropritem.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "adjustsize.h"
#include "pagelook.h"

DriverOprItem::DriverOprItem(QWidget* parent) : QWidget(parent) {
  install_ = new QPushButton(QStringLiteral("安装"));
  uninstall_ = new QPushButton(QStringLiteral("卸载"));
  for (QPushButton* button : {install_, uninstall_}) {
    button->setObjectName("startCheckBtn");
    button->setFont(pagelook::YaHei(AdjustSize::AdjustWidth(14)));
    button->setFixedSize(AdjustSize::AdjustQSize(QSize(60, 30)));
    connect(button, &QPushButton::clicked, this, &DriverOprItem::SendInstall);
  }
  auto* row = new QHBoxLayout;
  row->addWidget(install_);
  row->addWidget(uninstall_);
  setLayout(row);
  setFixedSize(AdjustSize::AdjustQSize(QSize(150, 40)));
}

// Touches visibility only, so a busy cell stays disabled when its operation changes.
void DriverOprItem::SetInstallState(bool isInstall, int nIndex) {
  isInstall_ = isInstall;
  nIndex_ = nIndex;
  install_->setVisible(isInstall);
  uninstall_->setVisible(!isInstall);
}

// Disables the hidden button too, so a later switch of operation cannot bring up an enabled one.
void DriverOprItem::SetBusy(bool busy) {
  install_->setEnabled(!busy);
  uninstall_->setEnabled(!busy);
}

void DriverOprItem::SendInstall() { emit Signal_Install(isInstall_, nIndex_); }
