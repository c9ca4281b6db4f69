#include "certdlg/bcertkeylist.h"

#include <QComboBox>
#include <QHBoxLayout>

#include "adjustsize.h"

BCertKeyList::BCertKeyList(QWidget* parent) : QWidget(parent), m_comboBox(new QComboBox) {
  m_comboBox->setEditable(false);
  m_comboBox->setFixedSize(AdjustSize::AdjustQSize(QSize(670, 30)));
  m_comboBox->setStyleSheet(
      // The text grows with the layout in big mode, as the box itself does.
      QString("QComboBox{font-size:%1px;font-weight:bold;").arg(AdjustSize::AdjustHeight(21)) +
      "font-family:'微软雅黑';color:#274abe;"
      "background:transparent;border:none;border-bottom:2px solid #274abe;"
      "selection-color:#274abe;selection-background-color:transparent;}"
      "QComboBox::down-arrow{image:url(:/Velmora/packup);}"
      "QComboBox QAbstractItemView::item{height:100px;}");
  auto* layout = new QHBoxLayout(this);
  layout->addSpacing(AdjustSize::AdjustWidth(5));
  layout->addWidget(m_comboBox);
  layout->addSpacing(AdjustSize::AdjustWidth(5));
  connect(m_comboBox, &QComboBox::currentTextChanged, this, &BCertKeyList::CurrentKeyNameChanged);
  connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &BCertKeyList::CurrentKeyIndexChanged);
}

void BCertKeyList::UpdateKeyName(QStringList strList) {
  m_keyNames = std::move(strList);
  if (m_comboBox->count() > 0) m_comboBox->clear();
  m_comboBox->addItems(m_keyNames);
  if (m_comboBox->count() > 0) m_comboBox->setCurrentIndex(m_comboBox->count() - 1);
}
