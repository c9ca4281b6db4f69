#pragma once
// A token vendor's driver setup on the emulated PC, and its uninstaller. The setup is a 32-bit
// Windows program, so on a 64-bit PC it installs into "Program Files (x86)", the system folder of
// 32-bit programs (SysWOW64) and the WOW6432Node branch of the registry. It lays down:
//  - the installation folder in Program Files, with the vendor's program file (the file whose
//    presence shows the installed driver) and its uninstaller;
//  - the vendor's SKF library in the system folder;
//  - the CSP's entry HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<csp>, whose
//    "SKFImage Path" names that library;
//  - the Uninstall entry HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<key> with
//    DisplayName, DisplayVersion, Publisher, InstallPath (the folder) and UninstallString, the
//    uninstaller's quoted path followed by its argument /remove.
// The uninstaller removes all of it again.
#include <string>

namespace driversetup {

struct Vendor {
  std::string product;  // display name, and the installation folder's name
  std::string publisher;
  std::string version;
  std::string uninstallKey;  // the Uninstall entry's key
  std::string cspName;
  std::string library;      // the SKF library's file name
  std::string program;      // the vendor's program file in the installation folder
  std::string uninstaller;  // the uninstaller's file name in the installation folder
};

// Where the setup puts things on this PC, as Windows paths and registry paths below HKLM.
std::string installDir(const Vendor& v);
std::string libraryPath(const Vendor& v);
std::string providerKey(const Vendor& v);
std::string uninstallKey(const Vendor& v);
std::string uninstallCommand(const Vendor& v);

// Installs the driver. `payloadDir` (native) holds the vendor's library; `selfPath` (native) is
// the running setup, whose copy becomes the uninstaller. False with a reason when a step failed.
bool install(const Vendor& v, const std::string& payloadDir, const std::string& selfPath,
             std::string* error);

// Removes what install laid down; what is already gone is no failure.
bool uninstall(const Vendor& v, std::string* error);

}  // namespace driversetup
