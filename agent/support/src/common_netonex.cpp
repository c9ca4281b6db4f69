// The repair of the NetONEX control's registration.
#include <chrono>
#include <filesystem>
#include <mutex>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/timed_mutex.h"
#include "platform/winerror.h"
#include "support/common.h"
#include "support/log.h"

namespace tarnwick {

namespace {

// A repair that succeeded serves every request that found the control unregistered meanwhile.
constexpr std::chrono::seconds kRepairQuietPeriod{5};
// The registration tool is waited for, so the unregistration cannot land after the
// registration and the retry that follows the repair finds the classes.
constexpr int kRegsvr32TimeoutMs = 30000;
// A request that finds a repair under way waits for it this long at most; a repair with a hung
// tool must not hold every request that needs the control for minutes.
constexpr std::chrono::seconds kRepairWait{10};
constexpr long kErrorTimeout = 1460;  // ERROR_TIMEOUT

struct RepairState {
  platform::TimedMutex mutex;
  bool succeeded = false;
  std::chrono::steady_clock::time_point at;
};

RepairState& State() {
  static RepairState state;
  return state;
}

long CopyError(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return platform::kErrorFileNotFound;
  if (ec == std::errc::permission_denied) return platform::kErrorAccessDenied;
  return platform::kErrorGenFailure;
}

}  // namespace

bool CCommon::RepairNetonexCom(long* error) const {
  RepairState& state = State();
  std::unique_lock<platform::TimedMutex> lock(state.mutex, kRepairWait);
  if (!lock.owns_lock()) {
    TW_LOG("CCommon::RepairNetonexCom", "a repair under way did not end within %lld s",
           static_cast<long long>(kRepairWait.count()));
    *error = kErrorTimeout;
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (state.succeeded && now - state.at < kRepairQuietPeriod) {
    TW_LOG("CCommon::RepairNetonexCom", "repaired %lld ms ago, not repeated",
           static_cast<long long>(
               std::chrono::duration_cast<std::chrono::milliseconds>(now - state.at).count()));
    *error = 0;
    return true;
  }
  const std::string installed =
      IsWow64() ? "C:\\windows\\syswow64\\NetONEX.dll" : "c:\\windows\\system32\\NetONEX.dll";
  const std::string target = platform::paths::toNative(installed);
  long failure = 0;
  if (!platform::paths::exists(target)) {
    TW_LOG("CCommon::RepairNetonexCom", "Netonex not in windows....start copy to windows...");
    std::error_code ec;
    std::filesystem::copy_file(platform::paths::toNativeFrom(GetAppPath(), "control\\NetONEX.dll"),
                               target, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      failure = CopyError(ec);
      TW_LOG("CCommon::RepairNetonexCom", "copy NetONEX fail. last error = %ld", failure);
    } else {
      TW_LOG("CCommon::RepairNetonexCom", "NetONEX copy OK");
    }
  }
  TW_LOG("CCommon::RepairNetonexCom", "registering %s again", installed.c_str());
  const int unregistered = platform::process::runAndWait("regsvr32.exe", {installed, "/u", "/s"},
                                                         "", kRegsvr32TimeoutMs);
  const int registered =
      platform::process::runAndWait("regsvr32.exe", {installed, "/s"}, "", kRegsvr32TimeoutMs);
  TW_LOG("CCommon::RepairNetonexCom", "regsvr32 /u gave %d, regsvr32 gave %d", unregistered,
         registered);
  if (failure == 0 && registered != 0)
    failure = registered < 0 ? platform::kErrorFileNotFound : registered;
  *error = failure;
  if (failure == 0) {
    state.succeeded = true;
    state.at = std::chrono::steady_clock::now();
  }
  return failure == 0;
}

}  // namespace tarnwick
