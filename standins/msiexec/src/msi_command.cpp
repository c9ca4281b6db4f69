#include "msi_command.h"

#include <algorithm>

namespace msiexec {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return s;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  return s;
}

bool isOption(const std::string& a) { return a.size() > 1 && (a[0] == '/' || a[0] == '-'); }

bool isQuietOption(const std::string& name) {
  // /q with its UI levels (n, b, r, f and their +/- forms), and the long forms.
  if (name == "quiet" || name == "passive") return true;
  if (name.empty() || name[0] != 'q' || name.size() > 3) return false;
  return name.find_first_not_of("qnbrf+-", 1) == std::string::npos;
}

bool isRestartOption(const std::string& name) {
  return name == "norestart" || name == "promptrestart" || name == "forcerestart";
}

}  // namespace

bool parseCommand(const std::vector<std::string>& args, Command* out, std::string* error) {
  Command c;
  auto setAction = [&](Action a, const std::string& target) {
    if (c.action != Action::None) {
      *error = "only one of /i and /x may be given";
      return false;
    }
    if (target.empty()) {
      *error = "no package or product named";
      return false;
    }
    c.action = a;
    c.target = target;
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (isOption(a)) {
      const std::string name = lower(a.substr(1));
      const bool install = name == "i" || name == "package";
      const bool uninstall = name == "x" || name == "uninstall";
      if (install || uninstall) {
        // The next argument is the package whatever it looks like: a Linux path starts with "/".
        if (i + 1 >= args.size()) {
          *error = "option " + a + " needs a package or product";
          return false;
        }
        if (!setAction(install ? Action::Install : Action::Uninstall, args[++i])) return false;
      } else if (name.size() > 1 && name[0] == 'x' && name[1] == '{') {
        if (!setAction(Action::Uninstall, a.substr(2))) return false;
      } else if (isQuietOption(name)) {
        c.quiet = true;
      } else if (isRestartOption(name)) {
        // Nothing restarts the emulated PC.
      } else {
        *error = "unknown option " + a;
        return false;
      }
      continue;
    }
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "unexpected argument " + a;
      return false;
    }
    c.properties[upper(a.substr(0, eq))] = a.substr(eq + 1);
  }
  if (c.action == Action::None) {
    *error = "nothing to do: give /i PACKAGE or /x PACKAGE|{PRODUCTCODE}";
    return false;
  }
  *out = c;
  return true;
}

}  // namespace msiexec
