#pragma once
// The drop-down of the certificate page's tokens, by name. Two tokens may bear one name, so the
// page follows the chosen position, not the text.
#include <QStringList>
#include <QWidget>

class QComboBox;

class BCertKeyList : public QWidget {
  Q_OBJECT
 public:
  explicit BCertKeyList(QWidget* parent = nullptr);

  QComboBox* ComboBox() const { return m_comboBox; }

 public slots:
  // Refills the drop-down and chooses the last name.
  void UpdateKeyName(QStringList strList);

 signals:
  void CurrentKeyNameChanged(QString strkeyName);
  void CurrentKeyIndexChanged(int index);

 private:
  QComboBox* m_comboBox;
  QStringList m_keyNames;
};
