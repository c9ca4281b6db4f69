#include "msi_package.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "msi_command.h"
#include "platform/ascii.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace fs = std::filesystem;
namespace reg = platform::reg;
namespace kf = platform::knownfolders;

namespace msiexec {

namespace {

const char kUninstallBranch[] = "Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string withBackslash(std::string dir) {
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  return dir;
}

// Package paths on the command line are relative to the current folder, as for any tool.
std::string nativeFromCwd(const std::string& path) {
  std::vector<char> cwd(4096);
  if (!getcwd(cwd.data(), cwd.size())) return platform::paths::toNative(path);
  return platform::paths::toNativeFrom(cwd.data(), path);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool is64BitPc() { return platform::machine::facts().is64Bit; }

// The folder properties of Windows Installer, each ending in a backslash.
std::map<std::string, std::string> folderProperties(bool x64Package) {
  using F = kf::Folder;
  const bool wow = is64BitPc() && !x64Package;
  std::map<std::string, std::string> p;
  p["PROGRAMFILESFOLDER"] = kf::windowsPath(F::ProgramFilesX86);
  p["PROGRAMFILES64FOLDER"] = kf::windowsPath(F::ProgramFiles);
  p["COMMONFILESFOLDER"] = kf::windowsPath(F::ProgramFilesX86) + "\\Common Files";
  p["COMMONFILES64FOLDER"] = kf::windowsPath(F::ProgramFiles) + "\\Common Files";
  p["SYSTEMFOLDER"] = kf::windowsPath(wow ? F::SysWOW64 : F::System32);
  p["SYSTEM64FOLDER"] = kf::windowsPath(F::System32);
  p["WINDOWSFOLDER"] = kf::windowsPath(F::Windows);
  p["APPDATAFOLDER"] = kf::windowsPath(F::RoamingAppData);
  p["LOCALAPPDATAFOLDER"] = kf::windowsPath(F::LocalAppData);
  p["COMMONAPPDATAFOLDER"] = kf::windowsPath(F::ProgramData);
  for (auto& kv : p) kv.second = withBackslash(kv.second);
  return p;
}

// "[NAME]" replaced by the property's value (names without regard to case); unknown names give
// the empty text, as Windows Installer formats them.
std::string format(const std::string& text, const std::map<std::string, std::string>& props) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('[', i);
    size_t close = open == std::string::npos ? open : text.find(']', open + 1);
    if (close == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, open - i);
    auto it = props.find(platform::toUpperAscii(text.substr(open + 1, close - open - 1)));
    if (it != props.end()) out += it->second;
    i = close + 1;
  }
  return out;
}

// HKLM\SOFTWARE of a 32-bit package on a 64-bit PC is the WOW6432Node branch; the classes stay
// shared, as the emulated PC's COM reads them.
std::string redirectedKey(const RegistryEntry& e, bool x64Package) {
  if (e.root != reg::Root::LocalMachine || x64Package || !is64BitPc()) return e.key;
  if (!platform::startsWithNoCase(e.key, "SOFTWARE\\") ||
      platform::startsWithNoCase(e.key, "SOFTWARE\\Classes\\") ||
      platform::startsWithNoCase(e.key, "SOFTWARE\\WOW6432Node\\"))
    return e.key;
  return "SOFTWARE\\WOW6432Node\\" + e.key.substr(9);
}

bool parseHex(const std::string& hex, std::vector<uint8_t>* out) {
  std::string bytes;
  if (!platform::hexDecode(hex, &bytes)) return false;
  out->insert(out->end(), bytes.begin(), bytes.end());
  return true;
}

bool registryValue(const std::string& text, reg::Value* out) {
  if (text.size() < 2 || text[0] != '#') {
    *out = reg::Value::sz(text);
    return true;
  }
  if (text[1] == '#') {  // "##" starts a string that begins with "#"
    *out = reg::Value::sz(text.substr(1));
    return true;
  }
  if (text[1] == 'x' || text[1] == 'X') {
    std::vector<uint8_t> bytes;
    if (!parseHex(text.substr(2), &bytes)) return false;
    *out = reg::Value::bin(bytes);
    return true;
  }
  if (text[1] == '%') {
    *out = reg::Value::expandSz(text.substr(2));
    return true;
  }
  const std::string digits = text.substr(1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10)
    return false;
  const unsigned long long v = std::stoull(digits);
  if (v > 0xFFFFFFFFull) return false;
  *out = reg::Value::fromDword(uint32_t(v));
  return true;
}

std::string cachePath(const std::string& productCode) {
  return platform::paths::toNative(kf::windowsPath(kf::Folder::Windows) + "\\Installer\\" +
                                   productCode + ".msi");
}

// Removes the folder and its parents while they are empty, up to (not including) `stop`.
void removeEmptyFolders(fs::path dir, const fs::path& stop) {
  std::error_code ec;
  while (!dir.empty() && dir != stop && dir != dir.parent_path() && fs::is_directory(dir, ec) &&
         fs::is_empty(dir, ec)) {
    fs::remove(dir, ec);
    dir = dir.parent_path();
  }
}

// Removes the key and its parents while they hold neither values nor subkeys, keeping the first
// level below the root ("SOFTWARE").
void removeEmptyKeys(reg::Root root, std::string key) {
  while (key.find('\\') != std::string::npos) {
    reg::Key k;
    if (reg::openKey(root, key, reg::Access::Read, &k) == 0) {
      std::vector<std::string> subs, values;
      reg::subKeyNames(k, &subs);
      reg::valueNames(k, &values);
      if (!subs.empty() || !values.empty()) return;
      reg::deleteKey(root, key);
    }
    key = key.substr(0, key.rfind('\\'));
  }
}

// The folder the product folder is made in: the one its [Folder] property names, else the drive.
fs::path baseFolder(const Manifest& m, const std::map<std::string, std::string>& props) {
  const std::string& t = m.targetDir;
  if (!t.empty() && t[0] == '[') {
    size_t close = t.find(']');
    if (close != std::string::npos) {
      auto it = props.find(platform::toUpperAscii(t.substr(1, close - 1)));
      if (it != props.end()) return fs::path(platform::paths::toNative(it->second));
    }
  }
  return fs::path(platform::paths::toNative("C:\\"));
}

std::string normalized(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

void removeProduct(const Manifest& m, const std::string& targetDir) {
  std::map<std::string, std::string> props = folderProperties(m.x64);
  props["TARGETDIR"] = withBackslash(targetDir);
  const fs::path target = normalized(platform::paths::toNative(targetDir));
  std::error_code ec;
  std::set<std::string> folders;
  for (const auto& f : m.files) {
    const fs::path file = platform::paths::toNativeFrom(targetDir, f.first);
    fs::remove(file, ec);
    folders.insert(normalized(file.parent_path()));
  }
  for (const std::string& dir : folders) removeEmptyFolders(dir, target);
  removeEmptyFolders(target, normalized(baseFolder(m, props)));
  for (const RegistryEntry& e : m.registry) {
    const std::string key = format(redirectedKey(e, m.x64), props);
    reg::Key k;
    if (reg::openKey(e.root, key, reg::Access::Write, &k) == 0)
      reg::deleteValue(k, format(e.name, props));
    removeEmptyKeys(e.root, key);
  }
}

}  // namespace

std::string uninstallKey(const std::string& productCode, bool x64) {
  const bool wow = is64BitPc() && !x64;
  return std::string("SOFTWARE\\") + (wow ? "WOW6432Node\\" : "") + kUninstallBranch + productCode;
}

bool loadManifest(const std::string& path, Manifest* out, std::string* error) {
  namespace profile = platform::profile;
  Manifest m;
  m.path = nativeFromCwd(path);
  if (!fs::is_regular_file(m.path)) {
    *error = "the package " + path + " cannot be opened";
    return false;
  }
  m.sourceDir = fs::path(m.path).parent_path().string();
  m.productCode = profile::getString(m.path, "Product", "ProductCode", "");
  m.productName = profile::getString(m.path, "Product", "ProductName", "");
  m.productVersion = profile::getString(m.path, "Product", "ProductVersion", "");
  m.manufacturer = profile::getString(m.path, "Product", "Manufacturer", "");
  const std::string platformName = profile::getString(m.path, "Product", "Platform", "x86");
  m.targetDir = profile::getString(m.path, "Directories", "TARGETDIR", "");
  if (m.productCode.size() != 38 || m.productCode.front() != '{' || m.productCode.back() != '}' ||
      m.targetDir.empty()) {
    *error = path + " is no installer package (it needs a ProductCode and a TARGETDIR)";
    return false;
  }
  if (platform::toUpperAscii(platformName) != "X86" &&
      platform::toUpperAscii(platformName) != "X64") {
    *error = path + ": unknown Platform " + platformName;
    return false;
  }
  m.x64 = platform::toUpperAscii(platformName) == "X64";
  for (const std::string& name : profile::keyNames(m.path, "Files")) {
    const std::string source = profile::getString(m.path, "Files", name, "");
    // Every file stays below its folders: no absolute names, no way out with "..".
    for (const std::string& p : {name, source}) {
      std::string s = p;
      std::replace(s.begin(), s.end(), '\\', '/');
      const fs::path rel(s);
      if (s.empty() || rel.is_absolute() || s.find(':') != std::string::npos ||
          std::any_of(rel.begin(), rel.end(), [](const fs::path& c) { return c == ".."; })) {
        *error = path + ": file entry " + name + "=" + source + " leaves its folder";
        return false;
      }
    }
    m.files.emplace_back(name, source);
  }
  for (const std::string& label : profile::keyNames(m.path, "Registry")) {
    const std::vector<std::string> parts =
        split(profile::getString(m.path, "Registry", label, ""), '|');
    RegistryEntry e;
    if (parts.size() != 4 || !reg::parseRootName(parts[0], &e.root) || parts[1].empty()) {
      *error = path + ": registry entry " + label + " is not ROOT|KEY|NAME|VALUE";
      return false;
    }
    e.key = parts[1];
    e.name = parts[2];
    e.value = parts[3];
    m.registry.push_back(e);
  }
  *out = m;
  return true;
}

int install(const Manifest& m, const std::map<std::string, std::string>& properties,
            std::string* error) {
  if (!platform::machine::facts().elevated) {
    *error = "installing " + m.productName + " needs administrator rights";
    return kInstallFailure;
  }
  std::map<std::string, std::string> props = folderProperties(m.x64);
  for (const auto& kv : properties) props[kv.first] = kv.second;
  props["PRODUCTNAME"] = m.productName;
  props["PRODUCTVERSION"] = m.productVersion;
  props["MANUFACTURER"] = m.manufacturer;
  props["PRODUCTCODE"] = m.productCode;
  props["SOURCEDIR"] = withBackslash(platform::paths::toWindows(m.sourceDir));
  const auto given = properties.find("TARGETDIR");
  const std::string targetDir =
      withBackslash(given != properties.end() ? given->second : format(m.targetDir, props));
  props["TARGETDIR"] = targetDir;

  // A package whose source files are not all there changes nothing.
  for (const auto& f : m.files) {
    if (!fs::is_regular_file(platform::paths::toNativeFrom(m.sourceDir, f.second))) {
      *error = "the source file " + f.second + " of " + m.productName + " is missing";
      return kInstallFailure;
    }
  }
  std::error_code ec;
  const fs::path target = platform::paths::toNative(targetDir);
  fs::create_directories(target, ec);
  if (!fs::is_directory(target)) {
    *error = "cannot make the folder " + targetDir;
    return kInstallFailure;
  }
  for (const auto& f : m.files) {
    const fs::path to = platform::paths::toNativeFrom(targetDir, f.first);
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(platform::paths::toNativeFrom(m.sourceDir, f.second), to,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) {
      *error = "cannot install " + f.first + ": " + ec.message();
      return kInstallFailure;
    }
  }
  for (const RegistryEntry& e : m.registry) {
    reg::Value v;
    if (!registryValue(format(e.value, props), &v)) {
      *error = "registry value " + e.name + " of " + e.key + " is malformed";
      return kInstallFailure;
    }
    reg::Key k;
    long rc = reg::createKey(e.root, format(redirectedKey(e, m.x64), props), &k);
    if (rc == 0) rc = reg::setValue(k, format(e.name, props), v);
    if (rc != 0) {
      *error = "cannot write " + e.key + " (error " + std::to_string(rc) + ")";
      return kInstallFailure;
    }
  }
  // What Windows Installer keeps of an installed product: its uninstall entry and a copy of the
  // package, from which /x {ProductCode} removes it.
  reg::Key entry;
  const std::string key = uninstallKey(m.productCode, m.x64);
  long rc = reg::createKey(reg::Root::LocalMachine, key, &entry);
  const std::pair<const char*, std::string> values[] = {
      {"DisplayName", m.productName},        {"DisplayVersion", m.productVersion},
      {"Publisher", m.manufacturer},         {"InstallLocation", targetDir},
      {"InstallSource", props["SOURCEDIR"]}, {"UninstallString", "MsiExec.exe /X" + m.productCode},
  };
  for (const auto& kv : values)
    if (rc == 0) rc = reg::setValue(entry, kv.first, reg::Value::sz(kv.second));
  if (rc == 0) rc = reg::setValue(entry, "WindowsInstaller", reg::Value::fromDword(1));
  if (rc != 0) {
    *error = "cannot write the uninstall entry (error " + std::to_string(rc) + ")";
    return kInstallFailure;
  }
  const fs::path cache = cachePath(m.productCode);
  fs::create_directories(cache.parent_path(), ec);
  if (normalized(cache) != normalized(m.path))
    fs::copy_file(m.path, cache, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *error = "cannot keep the package: " + ec.message();
    return kInstallFailure;
  }
  return kSuccess;
}

int uninstall(const std::string& productCodeOrPackage, std::string* error) {
  std::string code = productCodeOrPackage;
  Manifest given;
  const bool byCode = !code.empty() && code.front() == '{';
  if (!byCode) {
    if (!loadManifest(productCodeOrPackage, &given, error)) return kPackageOpenFailed;
    code = given.productCode;
  }
  // The product is installed when its uninstall entry is there, in either branch.
  std::string key, targetDir;
  for (bool x64 : {false, true}) {
    if (reg::readString(reg::Root::LocalMachine, uninstallKey(code, x64), "InstallLocation",
                        &targetDir)) {
      key = uninstallKey(code, x64);
      break;
    }
  }
  if (key.empty()) {
    *error = "the product " + code + " is not installed";
    return kUnknownProduct;
  }
  if (!platform::machine::facts().elevated) {
    *error = "removing " + code + " needs administrator rights";
    return kInstallFailure;
  }
  Manifest installed;
  std::string cacheError;
  if (!loadManifest(cachePath(code), &installed, &cacheError)) {
    if (byCode) {
      *error = "the installed package of " + code + " is missing: " + cacheError;
      return kInstallFailure;
    }
    installed = given;
  }
  removeProduct(installed, targetDir);
  reg::deleteTree(reg::Root::LocalMachine, key);
  std::error_code ec;
  fs::remove(cachePath(code), ec);
  return kSuccess;
}

}  // namespace msiexec
