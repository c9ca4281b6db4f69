#pragma once
// Known folders and system folders of the emulated PC, as native paths under the machine root
// (no trailing separator). Created on first use.
#include <string>

namespace platform::knownfolders {

enum class Folder {
  RoamingAppData,   // C:\Users\<user>\AppData\Roaming   (CSIDL_APPDATA)
  LocalAppData,     // C:\Users\<user>\AppData\Local     (CSIDL_LOCAL_APPDATA)
  ProgramData,      // C:\ProgramData                    (CSIDL_COMMON_APPDATA)
  Profile,          // C:\Users\<user>
  Desktop,          // C:\Users\<user>\Desktop
  Documents,        // C:\Users\<user>\Documents
  Temp,             // C:\Users\<user>\AppData\Local\Temp
  ProgramFiles,     // C:\Program Files
  ProgramFilesX86,  // C:\Program Files (x86)  (C:\Program Files on a 32-bit machine)
  Windows,          // C:\windows
  System32,         // C:\windows\system32
  SysWOW64,         // C:\windows\syswow64
  Startup,          // ...\Roaming\Microsoft\Windows\Start Menu\Programs\Startup
};

std::string path(Folder f);

// The Windows form of the same folder ("C:\Users\me\AppData\Roaming").
std::string windowsPath(Folder f);

// GetSystemDirectory of a 32-bit program: SysWOW64 on a 64-bit machine, else System32.
std::string systemDirFor32BitProcess();

}  // namespace platform::knownfolders
