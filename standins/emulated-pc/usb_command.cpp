#include "usb_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/usb.h"

namespace emulatedpc {

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: emulated-pc usb list                   the devices present, by interface "
      "path\n"
      "       emulated-pc usb plug VID PID SERIAL    plug in a device (ids: 4 hex digits)\n"
      "       emulated-pc usb unplug VID PID SERIAL  pull it out\n");
  return 2;
}

}  // namespace

int runUsbCommand(int argc, char** argv) {
  std::string error;
  if (argc == 1 && std::string(argv[0]) == "list") {
    std::vector<std::string> paths;
    if (!platform::usb::presentEmulated(&paths, &error)) {
      std::fprintf(stderr, "emulated-pc: %s\n", error.c_str());
      return 1;
    }
    for (const std::string& p : paths) std::printf("%s\n", p.c_str());
    return 0;
  }
  if (argc != 4) return usage();
  const std::string cmd = argv[0];
  bool ok = false;
  if (cmd == "plug")
    ok = platform::usb::plugEmulated(argv[1], argv[2], argv[3], &error);
  else if (cmd == "unplug")
    ok = platform::usb::unplugEmulated(argv[1], argv[2], argv[3], &error);
  else
    return usage();
  if (!ok) {
    std::fprintf(stderr, "emulated-pc: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace emulatedpc
