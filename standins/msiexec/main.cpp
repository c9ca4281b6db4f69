// msiexec.exe of the emulated PC: installs and removes the packages of the emulated PC's installer
// (see src/msi_package.h for their form).
//   msiexec.exe /i PACKAGE [/qn] [PROPERTY=value ...]
//   msiexec.exe /x PACKAGE|{PRODUCTCODE} [/qn]        also /X{PRODUCTCODE}
// Exit codes are Windows Installer's: 0 done, 1603 the installation failed, 1605 the product is not
// installed, 1619 the package cannot be opened, 1639 a command line it does not understand. A Linux
// exit status keeps their low byte (67, 69, 83, 103); the message on stderr gives the whole code.
#include <cstdio>
#include <string>
#include <vector>

#include "msi_command.h"
#include "msi_package.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  msiexec::Command command;
  std::string error;
  if (!msiexec::parseCommand(args, &command, &error)) {
    std::fprintf(stderr,
                 "msiexec: %s\n"
                 "usage: msiexec.exe /i PACKAGE [/qn] [PROPERTY=value ...]\n"
                 "       msiexec.exe /x PACKAGE|{PRODUCTCODE} [/qn]\n",
                 error.c_str());
    return msiexec::kInvalidCommandLine;
  }
  int code = msiexec::kSuccess;
  if (command.action == msiexec::Action::Install) {
    msiexec::Manifest manifest;
    code = msiexec::loadManifest(command.target, &manifest, &error)
               ? msiexec::install(manifest, command.properties, &error)
               : msiexec::kPackageOpenFailed;
  } else {
    code = msiexec::uninstall(command.target, &error);
  }
  if (code != msiexec::kSuccess) std::fprintf(stderr, "msiexec: %s (%d)\n", error.c_str(), code);
  return code;
}
