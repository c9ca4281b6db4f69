/*
 * Fills the root of an emulated PC so that it is ready for use: system tools, registered signing
 * controls, browser settings, SKF libraries with their CSP entries, and a Firefox profile.
 * initMachine runs the steps in an order that matters, since the controls are registered by a tool
 * it has just copied, and the registry and known folders depend on the machine root being set. A
 * file that cannot be copied ends the work, while a failed registration, settings key or Firefox
 * profile only prints a warning. Running it again keeps newer files, CSP paths already set and an
 * existing profile.
 */
#include "machine_setup.h"

#include <cstdio>
#include <filesystem>

#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace emulatedpc {

// The list is built on first use and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& systemTools() {
  static const std::vector<std::string> tools = {"regedit.exe", "regsvr32.exe", "msiexec.exe"};
  return tools;
}

// Paths are relative to standinsDir, unlike the system tools, which lie directly in it.
const std::vector<std::string>& controls() {
  static const std::vector<std::string> libs = {"control/Quenlida10001.dll", "control/NetONEX.dll",
                                                "control/LabelPrint.dll"};
  return libs;
}

// Each row holds the library's path below standinsDir, its file name in the system folder and the
// CSP whose entry points to it.
const std::vector<SkfVendor>& skfVendors() {
  static const std::vector<SkfVendor> vendors = {
      {"skf/vrsaskf.dll", "vrsaskf.dll", "Velmora RSA Token CSP v1.0"},
      {"skf/vsm2skf.dll", "vsm2skf.dll", "Velmora SM2 Token CSP v1.0"},
  };
  return vendors;
}

namespace {

// Copies `from` to `to` unless `to` is at least as new.
bool installFile(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  // A file copied at 10:05 from a source of 10:00 is left alone; once the source is rebuilt at
  // 10:10, it is copied again.
  if (fs::exists(to) && fs::last_write_time(to, ec) >= fs::last_write_time(from, ec)) return true;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec && error) *error = "cannot install " + to.filename().string() + ": " + ec.message();
  return !ec;
}

// What the vendors' driver setups leave behind: the library in the system folder of 32-bit
// programs and its path in the CSP's entry.
bool installSkfLibraries(const std::string& root, const std::string& standinsDir,
                         std::string* error) {
  const bool is64 = platform::machine::facts().is64Bit;
  // This spelling goes into the registry value. The copy below uses lower-case syswow64, the
  // folder name initMachine also uses, which matters on a case-sensitive file system.
  const std::string folder = is64 ? "SysWOW64" : "system32";
  const std::string providers = std::string(is64 ? "SOFTWARE\\WOW6432Node\\" : "SOFTWARE\\") +
                                "Microsoft\\Cryptography\\Defaults\\Provider\\";
  for (const SkfVendor& v : skfVendors()) {
    const fs::path from = fs::path(standinsDir) / v.library;
    // A library that was not built is skipped together with its CSP entry, so no new entry names a
    // file that was never copied.
    if (!fs::exists(from)) continue;
    if (!installFile(
            from,
            fs::path(root) / "drive_c/windows" / (is64 ? "syswow64" : "system32") / v.fileName,
            error))
      return false;
    const std::string key = providers + v.cspName;
    std::string current;
    // A path that is already there stays, for example one written by a vendor's driver setup; only
    // a missing or empty value is filled in.
    if (platform::reg::readString(platform::reg::Root::LocalMachine, key, "SKFImage Path",
                                  &current) &&
        !current.empty())
      continue;
    const std::string path = "C:\\windows\\" + folder + "\\" + v.fileName;
    // A user who may not write machine-wide settings cannot register; the root is still usable.
    if (platform::reg::writeString(platform::reg::Root::LocalMachine, key, "SKFImage Path", path) !=
        0)
      std::fprintf(stderr, "emulated-pc: the CSP %s could not be registered\n", v.cspName.c_str());
  }
  return true;
}

// The keys of the browser's settings that every Windows user has: the security zones and the
// zone map, which the trusted-site repairs fill but never create.
void layOutBrowserSettings() {
  const std::string settings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";
  std::vector<std::string> keys = {settings + "ZoneMap\\Domains", settings + "ZoneMap\\Ranges",
                                   "Software\\Microsoft\\Internet Explorer\\New Windows"};
  // Adds Zones\0 to Zones\4, which with the three keys above makes eight.
  for (int zone = 0; zone <= 4; ++zone) keys.push_back(settings + "Zones\\" + std::to_string(zone));
  for (const std::string& key : keys) {
    platform::reg::Key k;
    if (platform::reg::createKey(platform::reg::Root::CurrentUser, key, &k) != 0)
      std::fprintf(stderr, "emulated-pc: cannot make %s\n", key.c_str());
  }
}

}  // namespace

bool initMachine(const std::string& root, const std::string& standinsDir, std::string* error) {
  if (!platform::machine::init(root, error)) return false;
  // Both system folders get every tool, whether the PC is 32-bit or 64-bit.
  for (const char* sys : {"drive_c/windows/system32", "drive_c/windows/syswow64"}) {
    for (const std::string& tool : systemTools()) {
      fs::path from = fs::path(standinsDir) / tool;
      if (fs::exists(from) && !installFile(from, fs::path(root) / sys / tool, error)) return false;
    }
  }
  // The signing controls that an installed suite registers, so that pages can sign at once.
  const std::string regsvr32 = root + "/drive_c/windows/system32/regsvr32.exe";
  for (const std::string& control : controls()) {
    const std::string lib = (fs::path(standinsDir) / control).string();
    // regsvr32.exe is there only if the loop above found it to copy or an earlier run did; without
    // it the controls are skipped without a warning.
    if (!fs::exists(lib) || !fs::exists(regsvr32)) continue;
    platform::machine::setRoot(root);
    // A user who may not write machine-wide settings cannot register; the root is still usable.
    if (platform::process::runAndWait(regsvr32, {"/s", lib}, std::string(), 30000) != 0)
      std::fprintf(stderr, "emulated-pc: %s could not be registered\n", control.c_str());
  }
  // The loop sets the root only when it has a control to register, so it is set here for the
  // registry work that follows.
  platform::machine::setRoot(root);
  layOutBrowserSettings();
  if (!installSkfLibraries(root, standinsDir, error)) return false;
  // The reason goes into a string of its own, so the caller's error stays untouched when the
  // result is true.
  std::string profile, firefoxError;
  if (!makeFirefoxProfile(root, &profile, &firefoxError))
    std::fprintf(stderr, "emulated-pc: no Firefox profile: %s\n", firefoxError.c_str());
  return true;
}

// Sets the root itself because the roaming folder is looked up on the current machine, which lets
// it be called without initMachine.
bool makeFirefoxProfile(const std::string& root, std::string* profileDir, std::string* error) {
  platform::machine::setRoot(root);
  const fs::path firefox =
      fs::path(platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData)) /
      "Mozilla/Firefox";
  const fs::path ini = firefox / "profiles.ini";
  const char kRelease[] = "Profiles/velmora.default-release";
  // profiles.ini marks a finished profile. It is written after certutil has succeeded, so an
  // attempt that failed there is made afresh on the next call.
  if (fs::exists(ini)) {
    // Kept as it is; the profile it names for the installation, else the first one.
    std::string path =
        platform::profile::getString(ini.string(), "Install308046B0AF4A39CB", "Default", "");
    if (path.empty()) path = platform::profile::getString(ini.string(), "Profile0", "Path", "");
    *profileDir = (firefox / path).string();
    return true;
  }
  std::error_code ec;
  const fs::path release = firefox / kRelease;
  fs::create_directories(release, ec);
  fs::create_directories(firefox / "Profiles/velmora.default", ec);
  // The empty password keeps certutil from prompting, and the sql: prefix selects the database
  // format whose file is cert9.db. Both the exit code and that file are checked. A folder that
  // could not be made above also ends here.
  if (platform::process::runAndWait("certutil",
                                    {"-N", "--empty-password", "-d", "sql:" + release.string()},
                                    std::string(), 60000) != 0 ||
      !fs::exists(release / "cert9.db")) {
    if (error) *error = "certutil could not make the certificate database in " + release.string();
    return false;
  }
  // The install section and Profile0 both name the release profile, so either lookup above finds
  // it on the next call: Default=Profiles/velmora.default-release leads to the same folder that
  // this call returns.
  const std::string text = std::string("[Install308046B0AF4A39CB]\r\nDefault=") + kRelease +
                           "\r\nLocked=1\r\n\r\n"
                           "[Profile1]\r\nName=default\r\nIsRelative=1\r\n"
                           "Path=Profiles/velmora.default\r\nDefault=1\r\n\r\n"
                           "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=" +
                           kRelease +
                           "\r\n\r\n"
                           "[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n";
  // Binary mode writes the CRLF line ends exactly as they stand in the text.
  FILE* f = std::fopen(ini.c_str(), "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
    if (f) std::fclose(f);
    if (error) *error = "cannot write " + ini.string();
    return false;
  }
  std::fclose(f);
  *profileDir = release.string();
  return true;
}

}  // namespace emulatedpc
