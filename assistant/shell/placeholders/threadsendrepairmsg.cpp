#include "threadsendrepairmsg.h"

#include <QDebug>

#include "maintenance/repair_protocol.h"
#include "platform/winmsg.h"

namespace {
// The repair program answers a command at once; a peer that hangs must not keep the thread.
constexpr int kSendTimeoutMs = 10000;
}  // namespace

ThreadSendRepairMsg::ThreadSendRepairMsg(QObject* parent) : QThread(parent) {}

void ThreadSendRepairMsg::SetCommand(QString command) {
  if (!isRunning()) command_ = std::move(command);
}

QString ThreadSendRepairMsg::Command() const { return command_; }

void ThreadSendRepairMsg::run() {
  const long rc = platform::winmsg::sendCopyData(maintenance::protocol::kRepairWindowTitle,
                                                 command_.toStdString(), kSendTimeoutMs);
  if (rc != 0) qDebug() << "ThreadSendRepairMsg: the repair program did not take" << command_ << rc;
}
