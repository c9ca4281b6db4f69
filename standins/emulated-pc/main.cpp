// emulated-pc: the tool that lays out and manages the emulated Windows PC of this machine.
#include <cstdio>
#include <cstring>
#include <string>

#include "machine_setup.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "tokendialogs/dialogs_command.h"
#include "tokenstore/token_command.h"
#include "usb_command.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: emulated-pc init [ROOT]       lay out a machine root (default: the current one)\n"
      "       emulated-pc root              print the current machine root\n"
      "       emulated-pc token ...         soft tokens (emulated-pc token help)\n"
      "       emulated-pc dialogs ...       answers of the dialogs (emulated-pc dialogs help)\n"
      "       emulated-pc usb ...           the USB devices present (emulated-pc usb help)\n"
      "       emulated-pc firefox           make the user's Firefox profile when it is missing\n"
      "                                     and print the folder of the one Firefox opens\n");
  return 2;
}

int cmdInit(int argc, char** argv) {
  std::string root = argc > 0 ? argv[0] : platform::machine::root();
  std::string error;
  if (!emulatedpc::initMachine(root, platform::paths::programDir(), &error)) {
    std::fprintf(stderr, "emulated-pc: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", root.c_str());
  return 0;
}

int cmdFirefox() {
  std::string profile, error;
  if (!emulatedpc::makeFirefoxProfile(platform::machine::root(), &profile, &error)) {
    std::fprintf(stderr, "emulated-pc: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", profile.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "init") return cmdInit(argc - 2, argv + 2);
  if (cmd == "firefox" && argc == 2) return cmdFirefox();
  if (cmd == "token") return tokenstore::runTokenCommand(argc - 2, argv + 2);
  if (cmd == "dialogs") return tokendialogs::runDialogsCommand(argc - 2, argv + 2);
  if (cmd == "usb") return emulatedpc::runUsbCommand(argc - 2, argv + 2);
  if (cmd == "root") {
    std::printf("%s\n", platform::machine::root().c_str());
    return 0;
  }
  return usage();
}
