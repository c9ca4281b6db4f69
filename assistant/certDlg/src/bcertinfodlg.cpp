/*
 * Connects the token drop-down to the overview below it. SetCertInfoList stores the list, groups
 * it into tokens and refills the drop-down; the drop-down's index signal comes back to
 * UpdateDetailCertInfo, which looks up the token's records and passes them to the overview. The
 * refill alone thus brings up the last token, with no direct call from here.
 */
#include "certdlg/bcertinfodlg.h"

#include <QHBoxLayout>
#include <QSplitter>

#include "adjustsize.h"
#include "certdlg/bcertallinfo.h"
#include "certdlg/bcertkeylist.h"

BCertInfoDlg::BCertInfoDlg(QWidget* parent)
    : QWidget(parent), m_certKeyList(new BCertKeyList), m_certAllInfo(new BCertAllInfo) {
  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setHandleWidth(2);
  splitter->setChildrenCollapsible(false);
  splitter->setStyleSheet("QSplitter::handle{background-color:#274abe; width:500px;}");
  splitter->setFixedWidth(AdjustSize::AdjustWidth(700));
  auto* lower = new QWidget;
  auto* lowerLayout = new QHBoxLayout(lower);
  lowerLayout->addWidget(m_certAllInfo);
  splitter->addWidget(m_certKeyList);
  splitter->addWidget(lower);

  auto* container = new QWidget;
  container->setFixedWidth(AdjustSize::AdjustWidth(700));
  auto* containerLayout = new QHBoxLayout(container);
  containerLayout->setContentsMargins(5, 5, 5, 5);
  containerLayout->addWidget(splitter);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(container);

  connect(m_certKeyList, &BCertKeyList::CurrentKeyIndexChanged, this,
          &BCertInfoDlg::UpdateDetailCertInfo);
}

void BCertInfoDlg::SetCertInfoList(QVector<t_cert_info> list) {
  // The copy and its tokens are replaced together, so no token refers into another list.
  m_certList = std::move(list);
  m_keyList = cert_grouping::Group(m_certList);
  // This has to come before the refill: UpdateKeyName selects an entry, and UpdateDetailCertInfo
  // sets the shown token again within that call. With an empty list it stays at -1.
  m_shown = -1;
  QStringList names;
  for (const t_key_info& token : m_keyList) names << token.keyName;
  m_certKeyList->UpdateKeyName(names);
}

void BCertInfoDlg::SetCertModule(Calvessa* certModule) {
  m_certModule = certModule;
  m_certAllInfo->SetCertModule(certModule);
}

void BCertInfoDlg::UpdateDetailCertInfo(int index) {
  // Clearing the drop-down sends index -1, which ends here.
  if (index < 0 || index >= m_keyList.size()) return;
  const t_key_info& token = m_keyList[index];
  // These pointers lead into m_certList and hold only until the list is replaced. The overview
  // copies what it needs during the call below.
  const t_cert_info* sign = token.signCert >= 0 ? &m_certList[token.signCert] : nullptr;
  const t_cert_info* enc = token.encCert >= 0 ? &m_certList[token.encCert] : nullptr;
  // A certificate of unknown kind is shown on the signing side, as the token's only one.
  if (!sign && !enc && token.unknownCert >= 0) sign = &m_certList[token.unknownCert];
  m_shown = index;
  m_certAllInfo->SetCertInfo(sign, enc);
}
