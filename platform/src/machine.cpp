#include "platform/machine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/adaptive_mutex.h"
#include "platform/profile.h"
#include "platform/settled_value.h"

namespace fs = std::filesystem;

namespace platform::machine {

namespace {

AdaptiveMutex g_mutex;
std::string g_override;  // set by setRoot; the environment variable is set with it
EnvironmentWriter g_writer = nullptr;
// Read by nearly every file the suite opens, from every thread: found once, and again only after
// setRoot, so that looking it up takes neither a lock nor the environment.
SettledValue<std::string> g_root;

std::string stripSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

const char* boolText(bool b) { return b ? "1" : "0"; }

}  // namespace

std::string root() {
  return g_root.get([] {
    std::lock_guard<AdaptiveMutex> lock(g_mutex);
    return !g_override.empty()
               ? g_override
               : rootFromEnvironment(std::getenv("VELMORA_MACHINE_ROOT"),
                                     std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  });
}

std::string rootFromEnvironment(const char* machineRoot, const char* xdgDataHome,
                                const char* home) {
  if (machineRoot && *machineRoot) return stripSlash(machineRoot);
  if (xdgDataHome && *xdgDataHome) return std::string(xdgDataHome) + "/velmora-machine";
  return std::string(home && *home ? home : "/tmp") + "/.local/share/velmora-machine";
}

void setEnvironmentWriter(EnvironmentWriter writer) {
  std::lock_guard<AdaptiveMutex> lock(g_mutex);
  g_writer = writer;
}

void setRoot(const std::string& r) {
  std::lock_guard<AdaptiveMutex> lock(g_mutex);
  g_override = r.empty() ? std::string() : stripSlash(fs::absolute(r).string());
  const char* value = g_override.empty() ? nullptr : g_override.c_str();
  if (g_writer)
    g_writer("VELMORA_MACHINE_ROOT", value);
  else if (value)
    setenv("VELMORA_MACHINE_ROOT", value, 1);
  else
    unsetenv("VELMORA_MACHINE_ROOT");
  g_root.changed();
}

Facts facts() {
  Facts f;
  const std::string ini = root() + "/machine.ini";
  f.is64Bit = profile::getInt(ini, "machine", "64bit", 1) != 0;
  f.isXP = profile::getInt(ini, "machine", "xp", 0) != 0;
  f.elevated = profile::getInt(ini, "machine", "elevated", 1) != 0;
  // A program started with the user's own rights by an elevated one (shellOpenWithUserRights).
  if (const char* user = std::getenv("VELMORA_USER_RIGHTS"); user && std::strcmp(user, "1") == 0)
    f.elevated = false;
  f.deviceSource = profile::getString(ini, "machine", "devices", "emulated");
  return f;
}

bool writeFacts(const Facts& f, std::string* error) {
  const std::string ini = root() + "/machine.ini";
  bool ok = profile::writeString(ini, "machine", "64bit", boolText(f.is64Bit)) &&
            profile::writeString(ini, "machine", "xp", boolText(f.isXP)) &&
            profile::writeString(ini, "machine", "elevated", boolText(f.elevated)) &&
            profile::writeString(ini, "machine", "devices", f.deviceSource);
  if (!ok && error) *error = "cannot write " + ini;
  return ok;
}

std::string userName() {
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return "user";
}

bool init(const std::string& r, std::string* error) {
  const std::string base = stripSlash(fs::absolute(r).string());
  const std::string user = userName();
  const char* dirs[] = {
      "drive_c/windows/system32",
      "drive_c/windows/syswow64",
      "drive_c/windows/Fonts",
      "drive_c/Program Files",
      "drive_c/Program Files (x86)",
      "drive_c/ProgramData",
      "registry",
      "usb",
      "tokens",
      "dialogs",
      "locks",
  };
  std::error_code ec;
  for (const char* d : dirs) {
    fs::create_directories(base + "/" + d, ec);
    if (ec) {
      if (error) *error = "cannot create " + base + "/" + d + ": " + ec.message();
      return false;
    }
  }
  const std::string profileDir = base + "/drive_c/users/" + user;
  for (const char* d : {"AppData/Roaming", "AppData/Local/Temp", "Desktop", "Documents"}) {
    fs::create_directories(profileDir + "/" + d, ec);
    if (ec) {
      if (error) *error = "cannot create " + profileDir + "/" + d + ": " + ec.message();
      return false;
    }
  }
  // Window endpoints must not be reachable by other users.
  const std::string ipc = base + "/ipc";
  fs::create_directories(ipc, ec);
  if (ec || chmod(ipc.c_str(), 0700) != 0) {
    if (error) *error = "cannot create " + ipc;
    return false;
  }
  const std::string ini = base + "/machine.ini";
  if (!fs::exists(ini)) {
    std::ofstream out(ini);
    out << "; Facts of the emulated PC\n"
        << "[machine]\n"
        << "64bit=1\n"
        << "xp=0\n"
        << "elevated=1\n"
        << "devices=emulated\n";
    if (!out) {
      if (error) *error = "cannot write " + ini;
      return false;
    }
  }
  return true;
}

}  // namespace platform::machine
