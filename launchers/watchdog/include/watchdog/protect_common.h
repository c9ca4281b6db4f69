#pragma once
// The watchdog's helpers: the control files in the system folder, the agent's root and CA
// certificates in the machine's stores and in the first Firefox profile. No state; made on the
// stack where one is needed. Paths are native, folders with a trailing separator.
#include <string>

namespace protect {

class CCommon {
 public:
  // Folder of the running program (the agent's folder), with a trailing separator.
  static std::string GetAppPath();
  // The user's roaming application-data folder; empty when it cannot be found.
  static std::string GetAppDataPath();
  // Whether the PC runs Windows XP; read once and kept.
  static bool IsXP();

  // The system folder that a 32-bit program registers its controls in, as a Windows path with a
  // trailing separator (SysWOW64 on a 64-bit PC, else System32).
  static std::string SystemDir();
  static bool IsDllInSystemDir(const std::string& fileName);
  // Copies control\<name> of the program folder into the system folder, overwriting.
  static bool CopyDLL2System(const std::string& fileName);
  // Unregisters and registers the control in the system folder with regsvr32.exe, waiting for
  // each run; true when the registration's exit code was 0.
  static bool StartRegistDLL(const std::string& fileName);

  // Imports the store script when the root's or the CA's key is missing from the machine's
  // stores, and looks again. True when both are there afterwards.
  static bool CheckAndRepairHttpsRootCert();
  // regedit.exe /s of config\rootCert\httpsroot.reg, waited for; true on its exit code 0.
  static bool InstallHttpsRootCert();
  // The machine's store keys of the agent's root and CA (thumbprints from the installation's
  // settings, the shipped ones by default).
  static std::string RootCertKey();
  static std::string CaCertKey();

  // Imports the root and the CA into the first Firefox profile; true when both imports did.
  static bool CheckFireFoxSSLCerts();
  static bool CheckFireFoxSSLCert(const std::string& profile, const std::string& nickName,
                                  const std::string& certFile);
  // The first profile's folder as profiles.ini names it; empty when there is none.
  static std::string GetFireFoxProfilePath();
};

}  // namespace protect
