#include "syscheck/threadsendrepairmsg.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>

#include "maintenance/repair_protocol.h"
#include "platform/winmsg.h"

namespace {

// How often the thread looks for the window while the repair program starts.
constexpr unsigned long kWindowLookMs = 50;

}  // namespace

ThreadSendRepairMsg::ThreadSendRepairMsg(QObject* parent) : QThread(parent) {}

void ThreadSendRepairMsg::SetCommand(QString command) {
  bool ending = false;
  {
    QMutexLocker lock(&m_mutex);
    m_queue.append(command);
    m_last = std::move(command);
    ending = !m_taking;
  }
  // A run that found its queue empty is on its way out: it ends before the caller's start(), so
  // that the start is not lost on a thread that still runs.
  if (ending) wait();
}

QString ThreadSendRepairMsg::Command() const {
  QMutexLocker lock(&m_mutex);
  return m_last;
}

void ThreadSendRepairMsg::SetWindowAppearsMs(int ms) {
  QMutexLocker lock(&m_mutex);
  m_windowAppearsMs = ms;
}

bool ThreadSendRepairMsg::TakeNext(QString* command) {
  QMutexLocker lock(&m_mutex);
  m_taking = !m_queue.isEmpty();
  if (m_taking) *command = m_queue.takeFirst();
  return m_taking;
}

void ThreadSendRepairMsg::run() {
  const std::string title = maintenance::protocol::kRepairWindowTitle;
  QString command;
  while (TakeNext(&command)) {
    int appearsMs = 0;
    {
      QMutexLocker lock(&m_mutex);
      appearsMs = m_windowAppearsMs;
    }
    QDeadlineTimer deadline(appearsMs);
    bool found = platform::winmsg::findWindow(title);
    while (!found && !deadline.hasExpired() && !isInterruptionRequested()) {
      QThread::msleep(kWindowLookMs);
      found = platform::winmsg::findWindow(title);
    }
    if (!found) {
      qWarning() << "the repair program has no window, the command is not delivered";
      emit DeliveryFailed(command);
      continue;
    }
    const long rc = platform::winmsg::sendCopyData(title, command.toStdString(), kSendTimeoutMs);
    qDebug() << "SendMessage Ret=" << rc;
    if (rc != 0) emit DeliveryFailed(command);
  }
}
