#include "pages/threadgetmsg.h"

ThreadGetMsg::ThreadGetMsg(QObject* owner) : QThread(owner) {}

void ThreadGetMsg::run() {}
