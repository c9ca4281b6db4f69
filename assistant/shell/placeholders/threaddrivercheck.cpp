/*
 * Each run emits the silent check request only if both flags hold; set isInstall before starting.
 */
#include "threaddrivercheck.h"

ThreadDriverCheck::ThreadDriverCheck(IMainWindowServices* wnd, bool atStart, QObject* parent)
    : QThread(parent), wnd_(wnd), atStart_(atStart) {}

void ThreadDriverCheck::SetIsInstall(bool isInstall) { isInstall_ = isInstall; }

void ThreadDriverCheck::run() {
  if (atStart_ && isInstall_) emit StartSilentCheck();
}
