/*
 * Puts the two certificate panels of one token side by side under a row with the state pill and
 * the PIN button. SetCertInfo hands each record to its panel, or switches that panel to its tip,
 * and aims the PIN dialog at the same token. ShowPwChangeDlg then opens that dialog, which works
 * through the module passed on by SetCertModule.
 */
#include "certdlg/bcertallinfo.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "certdlg/bcertdetailinfo.h"
#include "certdlg/cert_grouping.h"
#include "certdlg/pwchangedlg.h"
#include "yahei_font.h"

namespace {

QPushButton* SmallButton(const QString& text, const char* objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(objectName);
  button->setFont(YaHeiFont(13));
  button->setFixedSize(AdjustSize::AdjustQSize(QSize(70, 20)));
  return button;
}

// A missing record passes, so a token with only one SM2 certificate still qualifies. The caller
// must rule out the case where both are missing.
bool IsSm2(const t_cert_info* cert) {
  return !cert || cert_grouping::FamilyOf(cert->kind) == cert_grouping::Family::Sm2;
}

}  // namespace

BCertAllInfo::BCertAllInfo(QWidget* parent) : QWidget(parent) {
  m_stateBtn = SmallButton(QStringLiteral("正常"), "certOkState");
  m_pwdBtn = SmallButton(QStringLiteral("修改密码"), "startCheckBtn");
  m_pwChangeDlg = new PWChangeDlg(this);

  auto* upper = new QHBoxLayout;
  upper->addSpacing(AdjustSize::AdjustWidth(3));
  upper->addWidget(m_stateBtn);
  upper->addStretch();
  upper->addSpacing(10);
  upper->addWidget(m_pwdBtn);
  upper->addSpacing(AdjustSize::AdjustWidth(3));
  m_signPanel = new BCertDetailInfo;
  m_encPanel = new BCertDetailInfo;
  auto* lower = new QHBoxLayout;
  lower->addWidget(m_signPanel);
  lower->addSpacing(AdjustSize::AdjustWidth(10));
  lower->addWidget(m_encPanel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(upper);
  layout->addLayout(lower);

  connect(m_pwdBtn, &QPushButton::clicked, this, &BCertAllInfo::ShowPwChangeDlg);
}

void BCertAllInfo::SetCertInfo(const t_cert_info* signCert, const t_cert_info* encCert) {
  if (signCert) {
    // ShowCertItems shows every item, the second name line included, so it has to run before
    // SetCertInfo, which hides that line again for a short name.
    m_signPanel->ShowCertItems();
    m_signPanel->SetCertInfo(signCert);
  } else {
    m_signPanel->ShowNoCertTip(true);
  }
  if (encCert) {
    m_encPanel->ShowCertItems();
    m_encPanel->SetCertInfo(encCert);
  } else {
    m_encPanel->ShowNoCertTip(false);
  }
  m_stateBtn->show();
  // One record is enough to identify the token for the PIN change, and the signing one is
  // preferred. With neither record the dialog keeps its earlier target, but the button below is
  // hidden.
  if (signCert || encCert) m_pwChangeDlg->SetCertInfo(signCert ? *signCert : *encCert);
  // The PIN change is offered only where no certificate of the token is of another family:
  // an unknown kind counts as another.
  const bool allSm2 = (signCert || encCert) && IsSm2(signCert) && IsSm2(encCert);
  m_pwdBtn->setVisible(allSm2);
}

void BCertAllInfo::SetCertModule(Calvessa* certModule) { m_pwChangeDlg->SetCertModule(certModule); }

void BCertAllInfo::ShowPwChangeDlg() {
  // The dialog object is reused for each opening, so whatever was typed before a cancel is emptied
  // here and the fields go back to hidden characters.
  m_pwChangeDlg->ClearInput();
  m_pwChangeDlg->exec();
}
