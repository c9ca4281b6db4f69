#include "pages/threadgetmsg.h"

#include <QElapsedTimer>

#include "xcommon.h"

// No Qt parent: the window that owns the thread stops and waits for it before it goes.
ThreadGetMsg::ThreadGetMsg(QObject* /*owner*/) : QThread(nullptr) {}

void ThreadGetMsg::SetDelay(int milliseconds) { delayMs_ = qMax(0, milliseconds); }

QVector<t_msg_info> ThreadGetMsg::MsgList() const { return list_; }

void ThreadGetMsg::run() {
  // The wait ends early when the program quits, so that closing never waits for it.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < delayMs_) {
    if (isInterruptionRequested()) return;
    msleep(static_cast<unsigned long>(qMin<qint64>(50, delayMs_ - waited.elapsed())));
  }
  if (isInterruptionRequested()) return;
  XCommon::ReadMsgInfoListXml(list_);
  if (!list_.isEmpty()) emit UpdateMsgList();
}
