#pragma once
// The heading of one group of the check tree: the group's name and its number of items, in the
// group's colour.
#include <QWidget>

class QLabel;

class CheckResultTitle : public QWidget {
  Q_OBJECT
 public:
  // The kinds follow the check results: 0 normal, 1 repaired, 2 failed, 3 not examined, 4 to
  // repair; any other kind gives an empty heading.
  CheckResultTitle(int nCount, int nType, QWidget* parent = nullptr);

  QLabel* Label() const { return m_label; }

  // The group's name and its style sheet; empty for a kind outside 0 to 4.
  static QString GroupText(int nType);
  static QString GroupStyle(int nType);

 private:
  QLabel* m_label;
};
