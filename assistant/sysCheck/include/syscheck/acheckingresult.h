#pragma once
// The band at the top of the check page once a check and its repairs have ended: a picture, the
// score with its state word, the number of abnormal items, the check's start time and the
// button "重新检测".
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class ACheckingResult : public QWidget {
  Q_OBJECT
 public:
  explicit ACheckingResult(QWidget* parent = nullptr);

  void SetCheckResult(int nScore, int nErrorCount);
  void SetLastCheckTime(QString strTime);

  // The picture for a score on this screen.
  static QString ResultPicture(int nScore);

  QLabel* Picture() const { return m_picture; }
  QLabel* Score() const { return m_score; }
  QLabel* State() const { return m_state; }
  QLabel* Count() const { return m_count; }
  QLabel* Time() const { return m_time; }
  QPushButton* RecheckButton() const { return m_recheck; }
  QString ShownPicture() const { return m_shown; }

 signals:
  void Signal_Recheck();

 private:
  void ShowPicture(const QString& path);

  QLabel* m_picture;
  QLabel* m_title;
  QLabel* m_score;
  QLabel* m_state;
  QLabel* m_count;
  QLabel* m_time;
  QPushButton* m_recheck;
  QString m_shown;
};
