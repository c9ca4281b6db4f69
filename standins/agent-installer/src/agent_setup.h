#pragma once
// The agent's installer of the emulated PC. It installs the agent that the suite carries (the
// suite is the folder above the installer's own: <suite>/localServer/TarnwickInstall.exe):
//  - copies Tarnwick.exe (and TarnwickProtect.exe, config\cfg.ini and the control folder, when
//    the suite has them) into the installation folder, by default "Tarnwick" in the 32-bit
//    Program Files folder;
//  - gives the installation its HTTPS certificates, unless the ones it has still belong
//    together: the leaf and its key in the installation's config folder; root, CA, their
//    certificate-store script and thumbprints into the suite (ssl\sslcerts, config\rootCert,
//    https), where the environment checks find them;
//  - writes the autostart value and starts the agent, hidden.
#include <string>

namespace agentsetup {

struct Options {
  std::string suiteDir;    // native
  std::string installDir;  // a Windows or native path; empty for the default
};

// The default installation folder, as a Windows path.
std::string defaultInstallDir();

// Installs and starts the agent. False with a reason when a step failed.
bool installAgent(const Options& options, std::string* error);

// Writes the HTTPS certificates of a new chain: the leaf into `agentDir`'s config folder, the
// rest into the suite. Both are native folders.
bool writeHttpsCertificates(const std::string& agentDir, const std::string& suiteDir,
                            std::string* error);

}  // namespace agentsetup
