#include "machine_setup.h"

#include <filesystem>

#include "platform/machine.h"

namespace fs = std::filesystem;

namespace emulatedpc {

const std::vector<std::string>& systemTools() {
  static const std::vector<std::string> tools = {"regedit.exe", "regsvr32.exe", "msiexec.exe"};
  return tools;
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
  return true;
}

}  // namespace emulatedpc
