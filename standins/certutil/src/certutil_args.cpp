#include "certutil_args.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace certutil {

namespace {

// Options whose value names a file or folder.
bool takesPath(const std::string& option) {
  static const char* const kPathOptions[] = {"-d", "-i", "-o", "-f", "-z", "-@", "--source-dir"};
  for (const char* p : kPathOptions)
    if (option == p) return true;
  return false;
}

std::string nativePath(const std::string& path, const std::string& currentDir) {
  return platform::paths::toNativeFrom(currentDir, path);
}

}  // namespace

bool translateArguments(const std::vector<std::string>& args, const std::string& currentDir,
                        std::vector<std::string>* out, std::string* error) {
  std::vector<std::string> result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    result.push_back(a);
    if (!takesPath(a) || i + 1 >= args.size()) continue;
    std::string value = args[++i];
    if (a == "-d") {
      if (platform::startsWith(value, "dbm:")) {
        *error =
            "the old certificate database format (cert8.db) is not supported; name the "
            "database as sql:" +
            value.substr(4);
        return false;
      }
      if (platform::startsWith(value, "sql:")) {
        value = "sql:" + nativePath(value.substr(4), currentDir);
      } else {
        // Without a prefix the folder's own format counts: an old database alone is refused
        // rather than replaced by a new, empty one beside it.
        const std::string dir = nativePath(value, currentDir);
        if (fs::exists(dir + "/cert8.db") && !fs::exists(dir + "/cert9.db")) {
          *error = "the certificate database in " + value +
                   " has the old format (cert8.db), which this certutil does not support";
          return false;
        }
        value = "sql:" + dir;
      }
    } else {
      value = nativePath(value, currentDir);
    }
    result.push_back(value);
  }
  *out = result;
  return true;
}

std::string findSystemCertutil(const std::string& self) {
  if (const char* forced = std::getenv("VELMORA_NSS_CERTUTIL")) return forced;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::error_code ec;
  const fs::path me = fs::weakly_canonical(self, ec);
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / "certutil";
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    if (fs::weakly_canonical(candidate, ec) == me) continue;
    return candidate.string();
  }
  return std::string();
}

}  // namespace certutil
