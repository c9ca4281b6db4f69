#pragma once
// The check start page: what the first tab shows until a check has started since the assistant
// started. It urges a check, shows when the last one started and offers "开始检测".
#include <QDialog>

class QLabel;
class QPushButton;

class ASysCheckDlg : public QDialog {
  Q_OBJECT
 public:
  explicit ASysCheckDlg(QWidget* parent = nullptr);

  QLabel* Picture() const { return m_picture; }
  QLabel* LastCheckLabel() const { return m_lastCheck; }
  QPushButton* StartButton() const { return m_start; }

 signals:
  void Signal_StartCheck();

 private:
  QLabel* m_picture;
  QLabel* m_lastCheck;
  QPushButton* m_start;
};
