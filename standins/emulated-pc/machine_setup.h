#pragma once
// Setting up an emulated PC: the folders of a fresh root and the system tools that Windows ships.
#include <string>
#include <vector>

namespace emulatedpc {

// The system tools that a Windows PC has in its system folder, as stand-ins of this project.
const std::vector<std::string>& systemTools();

// The control libraries (relative to the stand-ins folder) that an installed suite registers.
const std::vector<std::string>& controls();

// Lays out `root` (idempotent), copies the system tools found in `standinsDir` into its
// windows/system32 and windows/syswow64 (a newer build replaces an older copy) and registers the
// controls found there with the machine's regsvr32.exe.
bool initMachine(const std::string& root, const std::string& standinsDir, std::string* error);

}  // namespace emulatedpc
