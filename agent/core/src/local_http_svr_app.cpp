#include "core/local_http_svr_app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/agent_state.h"
#include "core/com_apartment.h"
#include "core/crash_handler.h"
#include "core/local_http_svr_dlg.h"
#include "platform/instance.h"
#include "platform/unique_fd.h"
#include "support/common.h"
#include "support/log.h"

namespace {

std::atomic<int> g_endWriteFd{-1};

void OnEndSignal(int) {
  int fd = g_endWriteFd.load();
  if (fd >= 0) {
    char c = 'x';
    ssize_t ignored = ::write(fd, &c, 1);
    (void)ignored;
  }
}

// A handler rather than SIG_IGN: a write to a closed connection then fails with EPIPE, and the
// programs the agent starts get the default disposition back at exec.
void OnBrokenPipe(int) {}

struct EndSignal {
  platform::UniqueFd readEnd;
  platform::UniqueFd writeEnd;

  bool Install() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    g_endWriteFd = writeEnd.get();
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = OnBrokenPipe;
    ::sigaction(SIGPIPE, &sa, nullptr);
    return true;
  }

  void Wait() {
    char c;
    while (::read(readEnd.get(), &c, 1) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

bool CLocalHttpSvrApp::InitInstance() {
  platform::SingleInstance instance("Tarnwick");
  if (!instance.acquire()) {
    TW_LOG("CLocalHttpSvrApp::InitInstance", "已经有一个实例启动，自动退出");
    exitCode_ = 0;
    return false;
  }
  EndSignal endSignal;
  if (!endSignal.Install()) {
    TW_LOG("CLocalHttpSvrApp::InitInstance", "socket初始化失败，程序退出");
    exitCode_ = 1;
    return false;
  }
  TW_LOG("CLocalHttpSvrApp::InitInstance", "************启动程序！*****************");
  tarnwick::RequestMutex().Create();
  {
    CComApartment com;
    // Before the watchdog and the listeners start, so that a crash of any of them is reported.
    InstallCrashHandler(tarnwick::CCommon().GetLogPath());
    CLocalHttpSvrDlg dlg;
    if (!dlg.OnInitDialog()) {
      exitCode_ = 1;
    } else {
      endSignal.Wait();
      TW_LOG("CLocalHttpSvrApp::InitInstance", "end requested, stopping the listeners");
      if (!dlg.EndDialog()) {
        // A connection still runs on a listener that would be destroyed under it.
        TW_LOG("CLocalHttpSvrApp::InitInstance", "connections still running, ending at once");
        std::_Exit(0);
      }
    }
  }
  tarnwick::RequestMutex().Close();
  TW_LOG("CLocalHttpSvrApp::InitInstance", "program ends");
  return false;
}
