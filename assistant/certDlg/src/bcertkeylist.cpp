/*
 * Shows the token names in a styled drop-down and passes its text and index signals on under its
 * own names. UpdateKeyName replaces the entries, and these signals fire during the refill too, so
 * whatever the receiver looks up by index must be in place before the call.
 */
#include "certdlg/bcertkeylist.h"

#include <QComboBox>
#include <QHBoxLayout>

#include "adjustsize.h"

BCertKeyList::BCertKeyList(QWidget* parent) : QWidget(parent), m_comboBox(new QComboBox) {
  m_comboBox->setEditable(false);
  m_comboBox->setFixedSize(AdjustSize::AdjustQSize(QSize(670, 30)));
  // The text and the arrow grow with the layout in big mode, as the box itself does.
  const QString arrow =
      AdjustSize::IsBigMode() ? ":/big/Resources/skin2/big/packup.png" : ":/Velmora/packup";
  m_comboBox->setStyleSheet(
      QString("QComboBox{font-size:%1px;font-weight:bold;").arg(AdjustSize::AdjustHeight(21)) +
      "font-family:'微软雅黑';color:#274abe;"
      "background:transparent;border:none;border-bottom:2px solid #274abe;"
      "selection-color:#274abe;selection-background-color:transparent;}" +
      QString("QComboBox::drop-down{border:none;width:%1px;}"
              "QComboBox::down-arrow{image:url(%2);width:%3px;height:%4px;}")
          .arg(AdjustSize::AdjustWidth(24))
          .arg(arrow)
          .arg(AdjustSize::AdjustWidth(16))
          .arg(AdjustSize::AdjustHeight(10)) +
      "QComboBox QAbstractItemView::item{height:100px;}");
  auto* layout = new QHBoxLayout(this);
  layout->addSpacing(AdjustSize::AdjustWidth(5));
  layout->addWidget(m_comboBox);
  layout->addSpacing(AdjustSize::AdjustWidth(5));
  connect(m_comboBox, &QComboBox::currentTextChanged, this, &BCertKeyList::CurrentKeyNameChanged);
  // The cast to the int overload is needed because currentIndexChanged also exists with a text
  // argument in Qt 5.
  connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &BCertKeyList::CurrentKeyIndexChanged);
}

void BCertKeyList::UpdateKeyName(QStringList strList) {
  m_keyNames = std::move(strList);
  if (m_comboBox->count() > 0) m_comboBox->clear();
  // Adding to an empty box already selects entry 0. With three names the receiver hears index 0
  // and then 2; with one name it hears 0 here, and the selection below changes nothing.
  m_comboBox->addItems(m_keyNames);
  if (m_comboBox->count() > 0) m_comboBox->setCurrentIndex(m_comboBox->count() - 1);
}
