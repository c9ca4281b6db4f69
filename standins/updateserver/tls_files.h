#pragma once
// The update server's HTTPS identity in one folder: a chain of the suite's test root, made the
// first time the folder is used and kept for later runs, so a machine that trusts the root once
// keeps trusting the server.
//   server.pem     the leaf for 127.0.0.1 and localhost, then the CA (what the server presents)
//   server.key     the leaf's key (mode 0600)
//   root.pem       the root, for clients that verify the server
//   rootstore.reg  root and CA as keys of the machine's certificate stores, for regedit /s
#include <string>

namespace updateserver {

struct TlsFiles {
  std::string chainPath, keyPath, rootPath, storeScriptPath;
};

TlsFiles tlsFilesIn(const std::string& dir);
// Makes the files that are missing (all of them anew when any is); false with a reason when the
// folder cannot be written or the certificates cannot be made.
bool ensureTlsFiles(const std::string& dir, TlsFiles* files, std::string* error);

}  // namespace updateserver
