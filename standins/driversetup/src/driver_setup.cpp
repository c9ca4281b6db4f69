/*
 * Lays a token driver down on the emulated PC and takes it away again. Both directions get their
 * file paths and registry keys from the same small functions, which choose the 32-bit branches on
 * a 64-bit PC, so install and uninstall meet at the same places. Install writes files before
 * registry entries, and uninstall leaves the uninstall entry until the end. Each step that fails
 * stops the work with a reason and does not undo the steps before it.
 */
#include "driver_setup.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/winerror.h"

namespace fs = std::filesystem;
namespace reg = platform::reg;

namespace driversetup {

namespace {

bool is64() { return platform::machine::facts().is64Bit; }

// The 32-bit software branch of HKLM as a 32-bit program on this PC sees it.
std::string softwareBranch() { return is64() ? "SOFTWARE\\WOW6432Node\\" : "SOFTWARE\\"; }

// Returns false so that a caller can report and leave in one expression; error may be null.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool setString(const reg::Key& key, const std::string& name, const std::string& value,
               std::string* error) {
  // The registry's return code goes into the reason, as in "cannot write Publisher (5)".
  const long rc = reg::setValue(key, name, reg::Value::sz(value));
  return rc == platform::kErrorSuccess ||
         fail(error, "cannot write " + name + " (" + std::to_string(rc) + ")");
}

bool copyFile(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  // This error code is overwritten by the copy below, so a folder that could not be made shows up
  // as a failed copy.
  fs::create_directories(to.parent_path(), ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(error, "cannot copy " + from.string() + ": " + ec.message());
  return true;
}

// A key that was never there counts as removed, which lets uninstall run twice.
bool gone(long rc) { return rc == platform::kErrorSuccess || rc == platform::kErrorFileNotFound; }

}  // namespace

std::string installDir(const Vendor& v) {
  return platform::knownfolders::windowsPath(platform::knownfolders::Folder::ProgramFilesX86) +
         "\\" + v.product;
}

// For vrsaskf.dll this gives C:\windows\SysWOW64\vrsaskf.dll on a 64-bit PC and
// C:\windows\system32\vrsaskf.dll on a 32-bit one.
std::string libraryPath(const Vendor& v) {
  return std::string("C:\\windows\\") + (is64() ? "SysWOW64" : "system32") + "\\" + v.library;
}

std::string providerKey(const Vendor& v) {
  return softwareBranch() + "Microsoft\\Cryptography\\Defaults\\Provider\\" + v.cspName;
}

std::string uninstallKey(const Vendor& v) {
  return softwareBranch() + "Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + v.uninstallKey;
}

std::string uninstallCommand(const Vendor& v) {
  return "\"" + installDir(v) + "\\" + v.uninstaller + "\" /remove";
}

bool install(const Vendor& v, const std::string& payloadDir, const std::string& selfPath,
             std::string* error) {
  const fs::path library = fs::path(payloadDir) / v.library;
  // Tested before anything is written, so an incomplete package leaves the PC unchanged.
  if (!fs::exists(library)) return fail(error, "the package lacks " + library.string());

  const fs::path dir = platform::paths::toNative(installDir(v));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(error, "cannot make " + dir.string() + ": " + ec.message());
  {
    std::ofstream program(dir / v.program, std::ios::binary | std::ios::trunc);
    program << v.product << " " << v.version << "\n";
    if (!program) return fail(error, "cannot write " + (dir / v.program).string());
  }
  // The copy is made executable afterwards, since the uninstall command starts this very file.
  const fs::path uninstaller = dir / v.uninstaller;
  if (!copyFile(selfPath, uninstaller, error)) return false;
  ::chmod(uninstaller.c_str(), 0755);
  if (!copyFile(library, platform::paths::toNative(libraryPath(v)), error)) return false;

  reg::Key provider;
  long rc = reg::createKey(reg::Root::LocalMachine, providerKey(v), &provider);
  if (rc != platform::kErrorSuccess)
    return fail(error, "cannot register the CSP (" + std::to_string(rc) + ")");
  if (!setString(provider, "SKFImage Path", libraryPath(v), error)) return false;

  // The uninstall entry last: a driver counts as installed only once everything else is there.
  reg::Key entry;
  rc = reg::createKey(reg::Root::LocalMachine, uninstallKey(v), &entry);
  if (rc != platform::kErrorSuccess)
    return fail(error, "cannot write the uninstall entry (" + std::to_string(rc) + ")");
  // The chain stops at the first value that cannot be written, and its reason is the one the
  // caller gets.
  return setString(entry, "DisplayName", v.product, error) &&
         setString(entry, "DisplayVersion", v.version, error) &&
         setString(entry, "Publisher", v.publisher, error) &&
         setString(entry, "InstallPath", installDir(v), error) &&
         setString(entry, "UninstallString", uninstallCommand(v), error);
}

bool uninstall(const Vendor& v, std::string* error) {
  std::string dir;
  // The recorded folder wins over the computed one. It has to be read now, because the entry that
  // holds it is deleted below.
  if (!reg::readString(reg::Root::LocalMachine, uninstallKey(v), "InstallPath", &dir) ||
      dir.empty())
    dir = installDir(v);
  if (!gone(reg::deleteTree(reg::Root::LocalMachine, providerKey(v))))
    return fail(error, "cannot remove the CSP's entry");
  std::error_code ec;
  // Removing a missing file sets no error code, so only a real failure is reported.
  fs::remove(platform::paths::toNative(libraryPath(v)), ec);
  if (ec) return fail(error, "cannot remove " + libraryPath(v) + ": " + ec.message());
  fs::remove_all(platform::paths::toNative(dir), ec);
  if (ec) return fail(error, "cannot remove " + dir + ": " + ec.message());
  // Deleted last: if an earlier step fails, the entry still offers the uninstall command for
  // another try.
  if (!gone(reg::deleteTree(reg::Root::LocalMachine, uninstallKey(v))))
    return fail(error, "cannot remove the uninstall entry");
  return true;
}

}  // namespace driversetup
