/*
 * Asks whether to update now and passes the answer on as a signal. The constructor has
 * updateprompt::Build create the widgets and connects their clicks; both answer slots emit first
 * and then close the dialog.
 */
#include "updatetipsdlg.h"

#include <QPushButton>
#include <QToolButton>

#include "updateprompt.h"

UpdateTipsDlg::UpdateTipsDlg(QWidget* parent) : DropShadowWidget(parent) {
  movable_ = false;
  const updateprompt::Parts parts =
      updateprompt::Build(this, QStringLiteral("检测到新版本，是否现在升级？"), true);
  titleRow_ = parts.titleRow;
  message_ = parts.message;
  connect(parts.close, &QToolButton::clicked, this, &QWidget::close);
  connect(parts.now, &QPushButton::clicked, this, &UpdateTipsDlg::SetUpdate);
  // parts.later is set here because Build was called with offerLater true.
  connect(parts.later, &QPushButton::clicked, this, &UpdateTipsDlg::SetLaterUpdate);
}

UpdateTipsDlg::~UpdateTipsDlg() = default;

void UpdateTipsDlg::SetUpdate() {
  emit Sig_IsNowUpdate(true);
  close();
}

void UpdateTipsDlg::SetLaterUpdate() {
  emit Sig_IsNowUpdate(false);
  close();
}

void UpdateTipsDlg::paintEvent(QPaintEvent* event) {
  DropShadowWidget::paintEvent(event);
  updateprompt::Paint(this);
}
