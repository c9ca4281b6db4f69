#pragma once
// Setting up an emulated PC: the folders of a fresh root and the system tools that Windows ships.
#include <string>
#include <vector>

namespace emulatedpc {

// The system tools that a Windows PC has in its system folder, as stand-ins of this project.
const std::vector<std::string>& systemTools();

// The control libraries (relative to the stand-ins folder) that an installed suite registers.
const std::vector<std::string>& controls();

// A token vendor whose driver setup installs an SKF library and registers it for its CSP.
struct SkfVendor {
  std::string library;   // relative to the stand-ins folder
  std::string fileName;  // the library's name in the system folder
  std::string cspName;   // as the suite's driver list names the CSP
};
const std::vector<SkfVendor>& skfVendors();

// Lays out `root` (idempotent), copies the system tools found in `standinsDir` into its
// windows/system32 and windows/syswow64 (a newer build replaces an older copy), registers the
// controls found there with the machine's regsvr32.exe, and installs the vendors' SKF libraries
// where their driver setups put them: the 32-bit system folder as the machine shows it to 32-bit
// programs (SysWOW64 on 64-bit Windows), with the CSP's "SKFImage Path" naming it (below
// WOW6432Node on 64-bit Windows) unless the CSP already names a library.
// It also gives the PC's user the registry keys of the browser's security zones and zone map, as
// Windows has them, and a Firefox profile (makeFirefoxProfile).
bool initMachine(const std::string& root, const std::string& standinsDir, std::string* error);

// The Firefox of the PC's user as Firefox lays out its profiles in the roaming application-data
// folder: Mozilla/Firefox/profiles.ini with an older "default" profile and the installation's
// "default-release" profile, which Firefox opens and which holds an NSS certificate database
// made with the system's certutil. A profiles.ini that exists is kept. `profileDir` gets the
// folder of the profile Firefox opens; false with a reason when certutil cannot make the database.
bool makeFirefoxProfile(const std::string& root, std::string* profileDir, std::string* error);

}  // namespace emulatedpc
