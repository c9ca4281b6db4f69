// The private-profile (INI) functions over a file of the input's bytes: every section and key
// read, numbers read, and a value written into it and read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/profile.h"

namespace profile = platform::profile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file =
      (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
      "/velmora-fuzz-ini-" + std::to_string(::getpid()) + ".ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The first sections and keys are enough: each read goes through the whole file again, so a
  // file of thousands of empty sections would otherwise be read thousands of times.
  int sections = 0, reads = 0;
  for (const std::string& section : profile::sectionNames(file)) {
    if (++sections > 4) break;
    for (const std::string& key : profile::keyNames(file, section)) {
      if (++reads > 8) break;
      profile::getString(file, section, key, "default", 64);
      profile::getInt(file, section, key, -1);
    }
    if (reads > 8) break;
  }
  profile::getString(file, "LOG_CFG", "LOGFLAG", "1", 256);
  if (profile::writeString(file, "FUZZ", "KEY", "value") &&
      profile::getString(file, "FUZZ", "KEY", "", 64) != "value") {
    __builtin_trap();  // what was written reads back
  }
  return 0;
}
