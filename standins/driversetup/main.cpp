// A token vendor's driver setup in the suite's driver folder, built once per vendor (see
// src/driver_setup.h for what it lays down). Its copy in the installation folder is the
// uninstaller.
//   <setup>.exe [/S]                   installs; /S is the silent switch (there is no window
//                                      either way), which the suite's driver list passes
//   <uninstaller>.exe [/remove] [/S]   removes the driver; the uninstaller's own name, or
//                                      /remove given to the setup, selects it
// Both run for VELMORA_DRIVER_SETUP_DELAY milliseconds (500 when not set) before they change
// anything, as a vendor's setup takes its time, and need administrator rights.
// Exit codes: 0 done, 1 an unknown switch, 2 the step failed, 5 no administrator rights.
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "driver_setup.h"
#include "platform/machine.h"
#include "platform/paths.h"

namespace {

driversetup::Vendor vendor() {
  driversetup::Vendor v;
  v.product = SETUP_PRODUCT;
  v.publisher = SETUP_PUBLISHER;
  v.version = SETUP_VERSION;
  v.uninstallKey = SETUP_UNINSTALL_KEY;
  v.cspName = SETUP_CSP;
  v.library = SETUP_LIBRARY;
  v.program = SETUP_PROGRAM;
  v.uninstaller = SETUP_UNINSTALLER;
  return v;
}

int delayMs() {
  const char* text = std::getenv("VELMORA_DRIVER_SETUP_DELAY");
  if (!text || !*text) return 500;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return *end || ms < 0 ? 500 : static_cast<int>(ms);
}

}  // namespace

int main(int argc, char** argv) {
  const driversetup::Vendor v = vendor();
  const std::string self = platform::paths::programPath();
  bool remove = self.substr(self.rfind('/') + 1) == v.uninstaller;
  for (int i = 1; i < argc; ++i) {
    if (strcasecmp(argv[i], "/S") == 0) continue;
    if (strcasecmp(argv[i], "/remove") == 0) {
      remove = true;
      continue;
    }
    std::fprintf(stderr, "%s: unknown switch %s (use /S, or /remove for the uninstaller)\n",
                 v.product.c_str(), argv[i]);
    return 1;
  }
  if (!platform::machine::facts().elevated) {
    std::fprintf(stderr, "%s: the driver setup needs administrator rights\n", v.product.c_str());
    return 5;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs()));
  std::string error;
  const bool ok = remove
                      ? driversetup::uninstall(v, &error)
                      : driversetup::install(
                            v, platform::paths::programDir() + "/" + v.uninstallKey, self, &error);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", v.product.c_str(), error.c_str());
    return 2;
  }
  return 0;
}
