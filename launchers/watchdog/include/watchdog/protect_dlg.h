#pragma once
// The watchdog: once at its start the signing controls and the agent's certificates are put
// right, then a watch thread starts the agent whenever it does not run.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace protect {

class CLocalHttpSvrProtectDlg {
 public:
  static constexpr std::chrono::milliseconds kCheckInterval{3000};
  static constexpr const char* kAgentExe = "Tarnwick.exe";

  CLocalHttpSvrProtectDlg() = default;
  ~CLocalHttpSvrProtectDlg();
  CLocalHttpSvrProtectDlg(const CLocalHttpSvrProtectDlg&) = delete;
  CLocalHttpSvrProtectDlg& operator=(const CLocalHttpSvrProtectDlg&) = delete;

  // The start checks on this thread, then the watch thread.
  bool OnInitDialog();
  // Ends the watch thread (the dialog closed); callable from any thread.
  void EndDialog();

  void CheckNetonex();
  void CheckQuenlida();
  void CheckSSLRootCerts();
  // The watch loop; returns when the agent's program file is missing or the dialog ends.
  void CheckHttpSvr();
  // Whether the watch thread has ended (the agent's program file missing, or the dialog closed).
  bool WatchEnded();

 private:
  // Waits one interval; false when the dialog ended meanwhile.
  bool WaitInterval();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool watchEnded_ = false;
  std::thread watch_;
};

}  // namespace protect
