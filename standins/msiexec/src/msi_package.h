#pragma once
// The installer packages of the emulated PC. A package is an INI manifest (the ".msi" file) that
// says what the product lays down; the files it installs lie beside it, as the uncompressed source
// of a Windows Installer package does:
//
//   [Product]
//   ProductCode={2F6B...}          the product's identity; its uninstall entry is named by it
//   ProductName=NetONEX
//   ProductVersion=2.1.0.4
//   Manufacturer=SYAN
//   Platform=x86                   x86 (the default) or x64
//   [Directories]
//   TARGETDIR=[ProgramFilesFolder]SYAN\npNetONE
//   [Files]
//   NetONEX.dll=NetONEX.dll        file below TARGETDIR = file beside the package
//   [Registry]
//   1=HKLM|SOFTWARE\SYAN\npNetONE|InstallDir|[TARGETDIR]
//
// Registry values follow the Windows Installer Registry table: "#123" is a DWORD, "#x0A0B" binary,
// "#%text" an expandable string, anything else a string; "[NAME]" is replaced by a property. An x86
// package on a 64-bit PC installs below "Program Files (x86)" and writes HKLM\SOFTWARE\WOW6432Node,
// as a 32-bit package does on Windows.
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace msiexec {

struct RegistryEntry {
  platform::reg::Root root = platform::reg::Root::LocalMachine;
  std::string key;
  std::string name;  // empty: the key's default value
  std::string value;
};

struct Manifest {
  std::string path;       // native path of the manifest
  std::string sourceDir;  // native folder the files are taken from
  std::string productCode;
  std::string productName;
  std::string productVersion;
  std::string manufacturer;
  bool x64 = false;
  std::string targetDir;  // as written, with its [Folder] properties
  std::vector<std::pair<std::string, std::string>> files;  // below TARGETDIR, beside the package
  std::vector<RegistryEntry> registry;
};

// Reads a manifest (a Windows or native path); false with a reason when it is no package.
bool loadManifest(const std::string& path, Manifest* out, std::string* error);

// Lays the product down (again, when it is installed already: every file and value is written
// anew). `properties` are those of the command line; TARGETDIR among them moves the product.
// Returns a Windows Installer exit code.
int install(const Manifest& m, const std::map<std::string, std::string>& properties,
            std::string* error);

// Removes an installed product, named by its product code or by its package file.
int uninstall(const std::string& productCodeOrPackage, std::string* error);

// The product's uninstall entry below HKEY_LOCAL_MACHINE, where this PC keeps it for the package.
std::string uninstallKey(const std::string& productCode, bool x64);

}  // namespace msiexec
