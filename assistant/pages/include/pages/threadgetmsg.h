#pragma once
// The notice thread: waits a little after start-up, reads the stored notices once and reports when
// there are any.
#include <QObject>
#include <QThread>
#include <QVector>

#include "xtypes.h"

class ThreadGetMsg : public QThread {
  Q_OBJECT
 public:
  // The owner (the main window) answers the signal; it is not the thread's Qt parent.
  explicit ThreadGetMsg(QObject* owner);

  // The wait before the notices are read (5 s unless changed before start).
  void SetDelay(int milliseconds);
  // The notices of the last run; read only after the thread has finished.
  QVector<t_msg_info> MsgList() const;

 signals:
  void UpdateMsgList();

 protected:
  void run() override;

 private:
  int delayMs_ = 5000;
  QVector<t_msg_info> list_;
};
