#include "support/common.h"

#include "platform/ascii.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/winerror.h"

namespace tarnwick {

namespace {

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";
constexpr std::size_t kRegBufferSize = 512;

}  // namespace

uint32_t CCommon::FindProcessByName(const std::string& exeName) const {
  int pid = platform::process::findByName(exeName);
  return pid > 0 ? static_cast<uint32_t>(pid) : 0;
}

bool CCommon::IsWow64() const { return platform::machine::facts().is64Bit; }

bool CCommon::SetAutoRun(const std::string& name, const std::string& path) const {
  if (name.empty() || path.empty()) return false;
  // Windows always has both Run keys; a fresh emulated PC may lack them, and a missing key holds
  // no value, so it is no reason to leave the autostart unwritten.
  platform::reg::Key machineRun;
  long rc = OpenKeyRead(platform::reg::Root::LocalMachine, kRunKey, &machineRun);
  if (rc == 0) {
    if (platform::equalsNoCase(ReadRegString(machineRun, name), path)) return true;
  } else if (rc != platform::kErrorFileNotFound) {
    return false;
  }
  platform::reg::Key userRun;
  rc = OpenKeyWrite(platform::reg::Root::CurrentUser, kRunKey, &userRun);
  if (rc == platform::kErrorFileNotFound) {
    rc = platform::reg::createKey(platform::reg::Root::CurrentUser, kRunKey, &userRun);
  }
  if (rc != 0) return false;
  if (platform::equalsNoCase(ReadRegString(userRun, name), path)) return true;
  return WriteRegString(name, path, userRun) == 0;
}

long CCommon::OpenKeyRead(platform::reg::Root root, const std::string& subKey,
                          platform::reg::Key* out) const {
  return platform::reg::openKey(root, subKey, platform::reg::Access::Read, out);
}

long CCommon::OpenKeyWrite(platform::reg::Root root, const std::string& subKey,
                           platform::reg::Key* out) const {
  return platform::reg::openKey(root, subKey, platform::reg::Access::All, out);
}

std::string CCommon::ReadRegString(const platform::reg::Key& key, const std::string& name) const {
  platform::reg::Value v;
  if (platform::reg::queryValue(key, name, &v) != 0) return std::string();
  if (v.type != platform::reg::REG_SZ && v.type != platform::reg::REG_EXPAND_SZ) {
    return std::string();
  }
  if (v.text.size() + 1 > kRegBufferSize) return std::string();
  return v.text;
}

long CCommon::WriteRegString(const std::string& name, const std::string& text,
                             const platform::reg::Key& key) const {
  return platform::reg::setValue(key, name, platform::reg::Value::sz(text));
}

std::string CCommon::GetAppPath() const { return platform::paths::programDir() + "/"; }

std::string CCommon::GetAppDataPath() const {
  return platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData);
}

std::string CCommon::GetLogPath() const {
  std::string appData = GetAppDataPath();
  // Without a roaming folder the data folder lands at the root of the system drive.
  std::string folder = appData.empty() ? platform::paths::toNative("C:\\Velmora")
                                       : platform::paths::join(appData, "Velmora");
  if (!platform::paths::isDirectory(folder)) platform::paths::makeDirs(folder);
  return folder + "/";
}

}  // namespace tarnwick
