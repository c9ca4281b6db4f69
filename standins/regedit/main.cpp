// regedit.exe of the emulated PC, for the command lines that setups and scripts use:
//   regedit.exe [/s] FILE.reg [FILE.reg ...]   imports (/s: silently)
//   regedit.exe /e FILE.reg [KEY]              exports KEY and its subkeys (every hive without KEY)
// Exit status 0 on success, 1 on failure, 2 for a command line it does not understand.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"

namespace {

bool isSwitch(const std::string& arg, char letter) {
  return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') && (arg[1] | 0x20) == letter;
}

// File arguments are relative to the current folder, as for any command-line tool.
std::string nativeFile(const std::string& arg) {
  std::vector<char> cwd(4096);
  if (!getcwd(cwd.data(), cwd.size())) return platform::paths::toNative(arg);
  return platform::paths::toNativeFrom(cwd.data(), arg);
}

int usage() {
  std::fprintf(stderr,
               "usage: regedit.exe [/s] FILE.reg ...\n       regedit.exe /e FILE.reg [KEY]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false;
  bool exportMode = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (isSwitch(a, 's')) {
      silent = true;
    } else if (isSwitch(a, 'e')) {
      exportMode = true;
    } else if (!a.empty() && a[0] == '/' && a.size() == 2) {
      return usage();  // other switches of the real tool do not apply here
    } else {
      rest.push_back(a);
    }
  }
  std::string error;
  if (exportMode) {
    if (rest.empty() || rest.size() > 2) return usage();
    const std::string file = nativeFile(rest[0]);
    const std::string key = rest.size() == 2 ? rest[1] : std::string();
    if (!platform::reg::exportFile(file, key, &error)) {
      std::fprintf(stderr, "regedit: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (rest.empty()) return usage();
  int status = 0;
  for (const std::string& arg : rest) {
    const std::string file = nativeFile(arg);
    if (!platform::reg::importFile(file, &error)) {
      std::fprintf(stderr, "regedit: %s\n", error.c_str());
      status = 1;
    } else if (!silent) {
      std::printf("The keys and values in %s have been added to the registry.\n", arg.c_str());
    }
  }
  return status;
}
