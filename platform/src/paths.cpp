#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "strutil.h"

namespace fs = std::filesystem;

namespace platform::paths {

namespace {

std::vector<std::string> splitComponents(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// The entry of `dir` that is `name` without regard to case: the exact spelling when it exists,
// else the smallest matching name (so the choice does not depend on the directory's order).
bool findEntryNoCase(const std::string& dir, const std::string& name, std::string* found) {
  struct stat st;
  if (::lstat((dir + "/" + name).c_str(), &st) == 0) {
    *found = name;
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool have = false;
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (detail::equalsNoCase(n, name) && (!have || n < best)) {
      best = n;
      have = true;
    }
  }
  ::closedir(d);
  if (have) *found = best;
  return have;
}

// Appends the components to `base`, matching each existing one without regard to case.
std::string resolveBelow(const std::string& base, const std::vector<std::string>& comps) {
  std::string cur = base;
  std::vector<std::string> stack;  // for ".." that must not climb above base
  bool exists = true;
  for (const std::string& c : comps) {
    if (c == ".") continue;
    if (c == "..") {
      if (!stack.empty()) {
        stack.pop_back();
        cur = base;
        for (const auto& s : stack) cur += "/" + s;
        exists = true;
      }
      continue;
    }
    std::string actual = c;
    if (exists) {
      std::string found;
      if (findEntryNoCase(cur, c, &found))
        actual = found;
      else
        exists = false;
    }
    stack.push_back(actual);
    cur += "/" + actual;
  }
  return cur;
}

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string programPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string programDir() {
  std::string p = programPath();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

std::string toNativeFrom(const std::string& base, const std::string& windowsPath) {
  const std::string& s = windowsPath;
  if (s.size() >= 2 && isDriveLetter(s[0]) && s[1] == ':') {
    std::string drive = machine::root() + "/drive_" + char(detail::lowerAscii(s[0]));
    return resolveBelow(drive, splitComponents(s.substr(2)));
  }
  if (!s.empty() && s[0] == '/') {
    // A real folder of this machine with a Windows tail ("/opt/suite/" + "config\\x.ini").
    std::string native = s;
    for (char& c : native)
      if (c == '\\') c = '/';
    return native;
  }
  if (!s.empty() && s[0] == '\\') {
    // "\dir\file": the root of the current drive, which is C: on the emulated PC.
    return resolveBelow(machine::root() + "/drive_c", splitComponents(s));
  }
  std::string b = base.empty() ? programDir() : toNative(base);
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  return resolveBelow(b, splitComponents(s));
}

std::string toNative(const std::string& windowsPath) {
  return toNativeFrom(std::string(), windowsPath);
}

std::string toWindows(const std::string& nativePath) {
  const std::string prefix = machine::root() + "/drive_";
  if (nativePath.compare(0, prefix.size(), prefix) != 0 || nativePath.size() < prefix.size() + 1)
    return nativePath;
  char letter = nativePath[prefix.size()];
  if (!isDriveLetter(letter)) return nativePath;
  std::string rest = nativePath.substr(prefix.size() + 1);
  if (!rest.empty() && rest[0] != '/') return nativePath;
  std::string out;
  out += char(letter >= 'a' ? letter - 'a' + 'A' : letter);
  out += ":";
  if (rest.empty()) rest = "/";
  for (char c : rest) out += (c == '/') ? '\\' : c;
  return out;
}

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool aSlash = a.back() == '/';
  bool bSlash = b.front() == '/';
  if (aSlash && bSlash) return a + b.substr(1);
  if (aSlash || bSlash) return a + b;
  return a + "/" + b;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(toNative(p).c_str(), &st) == 0;
}

bool isDirectory(const std::string& p) {
  struct stat st;
  return ::stat(toNative(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirs(const std::string& p) {
  std::error_code ec;
  std::string n = toNative(p);
  fs::create_directories(n, ec);
  return isDirectory(n);
}

std::string expandEnvironment(const std::string& text) {
  using knownfolders::Folder;
  using knownfolders::windowsPath;
  auto windowsVar = [](const std::string& name, std::string* value) {
    const std::string n = detail::toLowerAscii(name);
    if (n == "systemroot" || n == "windir") {
      *value = windowsPath(Folder::Windows);
    } else if (n == "systemdrive" || n == "homedrive") {
      *value = "C:";
    } else if (n == "programfiles") {
      *value = windowsPath(Folder::ProgramFiles);
    } else if (n == "programfiles(x86)") {
      *value = windowsPath(Folder::ProgramFilesX86);
    } else if (n == "programw6432") {
      *value = windowsPath(Folder::ProgramFiles);
    } else if (n == "commonprogramfiles") {
      *value = windowsPath(Folder::ProgramFiles) + "\\Common Files";
    } else if (n == "appdata") {
      *value = windowsPath(Folder::RoamingAppData);
    } else if (n == "localappdata") {
      *value = windowsPath(Folder::LocalAppData);
    } else if (n == "userprofile") {
      *value = windowsPath(Folder::Profile);
    } else if (n == "homepath") {
      *value = windowsPath(Folder::Profile).substr(2);
    } else if (n == "allusersprofile" || n == "programdata") {
      *value = windowsPath(Folder::ProgramData);
    } else if (n == "temp" || n == "tmp") {
      *value = windowsPath(Folder::Temp);
    } else if (n == "username") {
      *value = machine::userName();
    } else {
      return false;
    }
    return true;
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    std::string name = text.substr(open + 1, close - open - 1);
    std::string value;
    if (!name.empty() && windowsVar(name, &value)) {
      out += value;
      i = close + 1;
    } else if (const char* env = name.empty() ? nullptr : std::getenv(name.c_str())) {
      out += env;
      i = close + 1;
    } else {
      // Unknown: keep the text and let the closing "%" start the next candidate.
      out.append(text, open, close - open);
      i = close;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace platform::paths
