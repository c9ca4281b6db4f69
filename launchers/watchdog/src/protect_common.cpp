#include "watchdog/protect_common.h"

#include <filesystem>
#include <system_error>

#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/winerror.h"
#include "support/common.h"
#include "support/log.h"

namespace protect {

namespace {

// regsvr32 loads one library and calls one export: a run that takes longer has hung.
constexpr int kRegsvr32TimeoutMs = 30000;

long CopyError(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return platform::kErrorFileNotFound;
  if (ec == std::errc::permission_denied) return platform::kErrorAccessDenied;
  return platform::kErrorGenFailure;
}

}  // namespace

std::string CCommon::GetAppPath() { return tarnwick::CCommon().GetAppPath(); }

std::string CCommon::GetAppDataPath() { return tarnwick::CCommon().GetAppDataPath(); }

bool CCommon::IsXP() {
  static const bool xp = platform::machine::facts().isXP;
  return xp;
}

std::string CCommon::SystemDir() {
  using platform::knownfolders::Folder;
  const bool wow64 = tarnwick::CCommon().IsWow64();
  return platform::knownfolders::windowsPath(wow64 ? Folder::SysWOW64 : Folder::System32) + "\\";
}

bool CCommon::IsDllInSystemDir(const std::string& fileName) {
  return platform::paths::exists(SystemDir() + fileName);
}

bool CCommon::CopyDLL2System(const std::string& fileName) {
  std::error_code ec;
  std::filesystem::copy_file(platform::paths::toNativeFrom(GetAppPath(), "control\\" + fileName),
                             platform::paths::toNative(SystemDir() + fileName),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    TW_LOG("CCommon::CopyDLL2System", "copy  fail. last error = %ld", CopyError(ec));
    return false;
  }
  return true;
}

bool CCommon::StartRegistDLL(const std::string& fileName) {
  // Each run is waited for: an unregistration still running could otherwise undo the
  // registration that follows it.
  const std::string path = SystemDir() + fileName;
  const int unregistered = platform::process::runAndWait("regsvr32.exe", {path, "/u", "/s"},
                                                         std::string(), kRegsvr32TimeoutMs);
  const int registered = platform::process::runAndWait("regsvr32.exe", {path, "/s"}, std::string(),
                                                       kRegsvr32TimeoutMs);
  if (registered != 0) {
    TW_LOG("CCommon::StartRegistDLL", "Repair com failed，err = %d (regsvr32 /u gave %d)",
           registered, unregistered);
    return false;
  }
  return true;
}

}  // namespace protect
