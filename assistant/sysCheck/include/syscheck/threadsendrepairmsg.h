#pragma once
// Delivers command texts to the running repair program's window (WM_COPYDATA), one after the
// other: a command given while another is on its way is queued, never dropped. The send blocks
// until the repair program has worked through the whole text, so it never runs on the GUI thread.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

class ThreadSendRepairMsg : public QThread {
  Q_OBJECT
 public:
  // A running repair program opens its window right after its start.
  static constexpr int kWindowAppearsMs = 10000;
  // The repair program answers the send only once it has repaired everything; a driver setup
  // alone may take two minutes.
  static constexpr int kSendTimeoutMs = 15 * 60 * 1000;

  explicit ThreadSendRepairMsg(QObject* parent = nullptr);

  // Queues the text for the next delivery; start() delivers (a start while the thread runs
  // leaves the text to the run under way).
  void SetCommand(QString command);
  // The text given last.
  QString Command() const;
  void SetWindowAppearsMs(int ms);

 signals:
  // The text could not be delivered: no window appeared in time, or the send failed.
  void DeliveryFailed(QString command);

 protected:
  void run() override;

 private:
  bool TakeNext(QString* command);

  mutable QMutex m_mutex;
  QStringList m_queue;
  QString m_last;
  // True while run() takes texts from the queue; false once it has found the queue empty.
  bool m_taking = false;
  int m_windowAppearsMs = kWindowAppearsMs;
};
