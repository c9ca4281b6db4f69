/*
 * Empties the shared certificate list under its mutex, then signals unless the program is
 * quitting.
 */
#include "threadgetcert.h"

#include <QMutexLocker>

#include "shellglobals.h"

ThreadGetCert::ThreadGetCert(QObject* parent) : QThread(parent) {}

void ThreadGetCert::SetMainWnd(IMainWindowServices* wnd) { wnd_ = wnd; }

void ThreadGetCert::run() {
  m_isRunning = true;
  {
    // Released before GetList is emitted, so a receiver can lock the list.
    QMutexLocker lock(&g_certInfoListMutex);
    g_certInfoList.clear();
  }
  m_isRunning = false;
  if (!g_qQuitApp) emit GetList();
}
