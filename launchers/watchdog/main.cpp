// TarnwickProtect.exe: keeps the signing agent running. One copy runs at a time; a stop request
// (the suite being stopped) closes its hidden dialog.
#include <signal.h>

#include "platform/instance.h"
#include "support/log.h"
#include "watchdog/protect_dlg.h"

int main() {
  platform::SingleInstance instance("TarnwickProtect");
  if (!instance.acquire()) return 0;
  tarnwick::CLog::SetFileStem("httpServerProtect");

  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  protect::CLocalHttpSvrProtectDlg dlg;
  dlg.OnInitDialog();
  int received = 0;
  sigwait(&stops, &received);
  dlg.EndDialog();
  return 0;
}
