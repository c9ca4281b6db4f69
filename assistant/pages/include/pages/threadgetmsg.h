#pragma once
// The notice thread: fetches the maker's notice list once and reports when it was stored.
#include <QObject>
#include <QThread>

class ThreadGetMsg : public QThread {
  Q_OBJECT
 public:
  explicit ThreadGetMsg(QObject* owner);

 signals:
  void UpdateMsgList();

 protected:
  void run() override;
};
