#pragma once
// The band at the top of the check page while a check and its repairs run: an animated picture,
// the item being worked on, a progress bar and the cancel button. The check phase is blue, the
// repair phase yellow.
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class ACheckingProgress : public QWidget {
  Q_OBJECT
 public:
  explicit ACheckingProgress(QWidget* parent = nullptr);

  // The picture of one frame (1 to 4) of a phase in the folder of this screen.
  static QString FramePicture(bool check, int frame);

  QLabel* Picture() const { return m_picture; }
  QLabel* Text() const { return m_text; }
  QProgressBar* Bar() const { return m_bar; }
  QPushButton* CancelButton() const { return m_cancel; }
  QTimer* FrameTimer() const { return m_timer; }
  int FrameIndex() const { return m_frameIndex; }
  int CurrentValue() const { return mCurrentValue; }
  bool IsCheck() const { return isCheck; }
  // The picture shown last.
  QString ShownPicture() const { return m_shown; }

 signals:
  void BreakCheck();

 public slots:
  void CurrentCheckValue(int nValue, QString strDsp);
  void ChangeCheckIcon();
  void Recheck();
  void OnBreakCheck();
  void StartRepair();
  void CurrentRepairValue(int nValue, QString strDsp);

 protected:
  // The animation runs only while the band is shown: nobody sees it otherwise.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void ShowPicture(const QString& path);
  void StartFrames();

  QLabel* m_picture;
  QLabel* m_text;
  QProgressBar* m_bar;
  QPushButton* m_cancel;
  QTimer* m_timer;
  QString m_shown;
  int m_frameIndex = 0;
  int mCurrentValue = 0;
  bool isCheck = true;
  // The animation is wanted (a phase runs and has not reached 100 or been cancelled).
  bool m_animating = true;
};
