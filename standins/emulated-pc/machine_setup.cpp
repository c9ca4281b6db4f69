#include "machine_setup.h"

#include <cstdio>
#include <filesystem>

#include "platform/machine.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace emulatedpc {

const std::vector<std::string>& systemTools() {
  static const std::vector<std::string> tools = {"regedit.exe", "regsvr32.exe", "msiexec.exe"};
  return tools;
}

const std::vector<std::string>& controls() {
  static const std::vector<std::string> libs = {"control/Quenlida10001.dll", "control/NetONEX.dll"};
  return libs;
}

bool initMachine(const std::string& root, const std::string& standinsDir, std::string* error) {
  if (!platform::machine::init(root, error)) return false;
  for (const char* sys : {"drive_c/windows/system32", "drive_c/windows/syswow64"}) {
    for (const std::string& tool : systemTools()) {
      fs::path from = fs::path(standinsDir) / tool;
      if (!fs::exists(from)) continue;
      fs::path to = fs::path(root) / sys / tool;
      std::error_code ec;
      if (fs::exists(to) && fs::last_write_time(to, ec) >= fs::last_write_time(from, ec)) continue;
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        if (error) *error = "cannot install " + tool + ": " + ec.message();
        return false;
      }
    }
  }
  // The signing controls that an installed suite registers, so that pages can sign at once.
  const std::string regsvr32 = root + "/drive_c/windows/system32/regsvr32.exe";
  for (const std::string& control : controls()) {
    const std::string lib = (fs::path(standinsDir) / control).string();
    if (!fs::exists(lib) || !fs::exists(regsvr32)) continue;
    platform::machine::setRoot(root);
    // A user who may not write machine-wide settings cannot register; the root is still usable.
    if (platform::process::runAndWait(regsvr32, {"/s", lib}, std::string(), 30000) != 0)
      std::fprintf(stderr, "emulated-pc: %s could not be registered\n", control.c_str());
  }
  return true;
}

}  // namespace emulatedpc
