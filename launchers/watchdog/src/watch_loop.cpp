// The watch thread: the agent started whenever none runs, at a fixed pace.
#include <chrono>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/log.h"
#include "watchdog/protect_common.h"
#include "watchdog/protect_dlg.h"

namespace protect {

namespace {

// The first process whose executable name is exactly the agent's; 0 when none runs or the
// process list cannot be read.
int RunningAgent() {
  bool ok = false;
  const std::vector<platform::process::Entry> processes = platform::process::list(&ok);
  if (!ok) return 0;
  for (const platform::process::Entry& e : processes)
    if (e.exeName == CLocalHttpSvrProtectDlg::kAgentExe && e.pid != 0) return e.pid;
  return 0;
}

}  // namespace

void CLocalHttpSvrProtectDlg::CheckHttpSvr() {
  using Clock = std::chrono::steady_clock;
  const std::string exe = CCommon::GetAppPath() + kAgentExe;
  int lastStarted = 0;
  Clock::time_point startedAt;
  for (;;) {
    if (RunningAgent() == 0) {
      if (!platform::paths::exists(exe)) {
        TW_LOG("CLocalHttpSvrProtectDlg::CheckHttpSvr", "%s is missing, watching ends",
               exe.c_str());
        break;
      }
      if (lastStarted != 0) {
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt).count();
        // An agent that ends at once is started again at this same pace, never faster.
        TW_LOG(
            "CLocalHttpSvrProtectDlg::CheckHttpSvr",
            "the agent started %lld ms ago (pid %d) does not run; starting it again, next check in "
            "%lld ms",
            ms, lastStarted, static_cast<long long>(kCheckInterval.count()));
      }
      const platform::process::OpenResult r =
          platform::process::shellOpen(exe, std::string(), std::string(), true);
      startedAt = Clock::now();
      lastStarted = r.ok ? r.pid : 0;
      if (r.ok)
        TW_LOG("CLocalHttpSvrProtectDlg::CheckHttpSvr", "started %s, pid %d", kAgentExe, r.pid);
      else
        TW_LOG("CLocalHttpSvrProtectDlg::CheckHttpSvr", "%s could not be started, error %ld",
               kAgentExe, r.error);
    }
    if (!WaitInterval()) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  watchEnded_ = true;
}

}  // namespace protect
