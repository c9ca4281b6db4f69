#pragma once
// Hands one command to the running repair program's window (WM_COPYDATA); a start while an
// earlier command is still being sent has no effect.
#include <QString>
#include <QThread>

class ThreadSendRepairMsg : public QThread {
  Q_OBJECT
 public:
  explicit ThreadSendRepairMsg(QObject* parent = nullptr);

  void SetCommand(QString command);
  QString Command() const;

 protected:
  void run() override;

 private:
  QString command_;
};
