/*
 * Builds the heading of a group of check items. The kind is an index into one table that holds
 * both caption and colour, and the constructor puts them on a bold label with the count, as in
 * "异常项 (3)" for kind 2 and count 3.
 */
#include "syscheck/checkresulttitle.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>

#include "adjustsize.h"

namespace {

struct GroupLook {
  const char* text;
  const char* style;
};

// By kind: normal, repaired, failed, not examined, to repair.
const GroupLook kGroups[] = {
    {"正常项", "QLabel{color:#7ac65f;};"},   {"修复成功", "QLabel{color:#ffcc6a;};"},
    {"异常项", "QLabel{color:#ff6a90;};"},   {"未检测项", "QLabel{color:#ffcc6a;};"},
    {"待修复项", "QLabel{color:#ff6a90;};"},
};

// Guards the table reads: 0 to 4 pass, while -1 or 5 gives empty strings.
bool Known(int nType) { return nType >= 0 && nType < static_cast<int>(std::size(kGroups)); }

}  // namespace

QString CheckResultTitle::GroupText(int nType) {
  // The captions need UTF-8 decoding; Latin-1 is enough for the plain ASCII styles.
  return Known(nType) ? QString::fromUtf8(kGroups[nType].text) : QString();
}

QString CheckResultTitle::GroupStyle(int nType) {
  return Known(nType) ? QString::fromLatin1(kGroups[nType].style) : QString();
}

CheckResultTitle::CheckResultTitle(int nCount, int nType, QWidget* parent) : QWidget(parent) {
  QFont font(QStringLiteral("微软雅黑"));
  font.setPixelSize(AdjustSize::AdjustWidth(19));
  font.setBold(true);
  m_label = new QLabel;
  m_label->setFont(font);
  m_label->setFixedHeight(AdjustSize::AdjustHeight(23));
  // An unknown kind leaves the label blank, but the row keeps its fixed height.
  if (Known(nType)) {
    m_label->setText(GroupText(nType) + " (" + QString::number(nCount) + ")");
    m_label->setStyleSheet(GroupStyle(nType));
  }
  auto* row = new QHBoxLayout;
  row->addSpacing(0);
  row->addWidget(m_label);
  row->addStretch();
  setLayout(row);
  setFixedHeight(AdjustSize::AdjustHeight(45));
}
