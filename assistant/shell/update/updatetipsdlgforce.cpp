/*
 * Demands the update and reports the answer by signal. The buttons lead to SetUpdate or
 * SetLaterUpdate, which set answered_, emit and close; a way out that skips them reaches reject(),
 * which uses answered_ to tell whether a refusal is still due.
 */
#include "updatetipsdlgforce.h"

#include <QPushButton>
#include <QToolButton>

#include "updateprompt.h"

UpdateTipsDlgForce::UpdateTipsDlgForce(QWidget* parent) : DropShadowWidget(parent) {
  movable_ = false;
  const updateprompt::Parts parts =
      updateprompt::Build(this, QStringLiteral("检测到新版本，请立即升级！"), false);
  titleRow_ = parts.titleRow;
  message_ = parts.message;
  connect(parts.close, &QToolButton::clicked, this, &UpdateTipsDlgForce::SetLaterUpdate);
  connect(parts.now, &QPushButton::clicked, this, &UpdateTipsDlgForce::SetUpdate);
}

UpdateTipsDlgForce::~UpdateTipsDlgForce() = default;

void UpdateTipsDlgForce::SetUpdate() {
  // Closing after the answer goes through reject(), which must not refuse the update too.
  answered_ = true;
  emit Sig_IsNowUpdate(true);
  close();
}

void UpdateTipsDlgForce::SetLaterUpdate() {
  answered_ = true;
  emit Sig_NoUpdate();
  close();
}

void UpdateTipsDlgForce::reject() {
  if (!answered_) {
    // Set before the signal, so that a slot closing the dialog in turn does not cause a second
    // refusal.
    answered_ = true;
    emit Sig_NoUpdate();
  }
  DropShadowWidget::reject();
}

void UpdateTipsDlgForce::paintEvent(QPaintEvent* event) {
  DropShadowWidget::paintEvent(event);
  updateprompt::Paint(this);
}
