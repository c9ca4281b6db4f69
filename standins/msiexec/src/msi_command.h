#pragma once
// The command line of msiexec.exe, read as Windows Installer reads it: options with "/" or "-" in
// any letter case, the package or product after /i and /x (also written straight after /x, as
// uninstall entries hold it: "/X{GUID}"), and PROPERTY=value pairs.
#include <map>
#include <string>
#include <vector>

namespace msiexec {

enum class Action { None, Install, Uninstall };

struct Command {
  Action action = Action::None;
  std::string target;  // a package file, or for /x also a product code "{...}"
  bool quiet = false;  // /q, /qn, /quiet, /passive, ... (there is no UI either way)
  // PROPERTY=value pairs, names upper-cased as Windows Installer keeps public properties.
  std::map<std::string, std::string> properties;
};

// False, with the reason, for a command line that msiexec would answer with its usage (1639).
bool parseCommand(const std::vector<std::string>& args, Command* out, std::string* error);

// Windows Installer's exit codes that the stand-in gives.
enum ExitCode {
  kSuccess = 0,
  kInstallFailure = 1603,     // ERROR_INSTALL_FAILURE
  kUnknownProduct = 1605,     // ERROR_UNKNOWN_PRODUCT
  kPackageOpenFailed = 1619,  // ERROR_INSTALL_PACKAGE_OPEN_FAILED
  kInvalidCommandLine = 1639  // ERROR_INVALID_COMMAND_LINE
};

}  // namespace msiexec
