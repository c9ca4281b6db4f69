#include "platform/knownfolders.h"

#include <filesystem>

#include "platform/machine.h"
#include "platform/paths.h"

namespace platform::knownfolders {

std::string windowsPath(Folder f) {
  const std::string profile = "C:\\Users\\" + machine::userName();
  switch (f) {
    case Folder::RoamingAppData:
      return profile + "\\AppData\\Roaming";
    case Folder::LocalAppData:
      return profile + "\\AppData\\Local";
    case Folder::ProgramData:
      return "C:\\ProgramData";
    case Folder::Profile:
      return profile;
    case Folder::Desktop:
      return profile + "\\Desktop";
    case Folder::Documents:
      return profile + "\\Documents";
    case Folder::Temp:
      return profile + "\\AppData\\Local\\Temp";
    case Folder::ProgramFiles:
      return "C:\\Program Files";
    case Folder::ProgramFilesX86:
      return machine::facts().is64Bit ? "C:\\Program Files (x86)" : "C:\\Program Files";
    case Folder::Windows:
      return "C:\\windows";
    case Folder::System32:
      return "C:\\windows\\system32";
    case Folder::SysWOW64:
      return "C:\\windows\\syswow64";
    case Folder::Startup:
      return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
  }
  return std::string();
}

std::string path(Folder f) {
  std::string p = paths::toNative(windowsPath(f));
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  return p;
}

std::string systemDirFor32BitProcess() {
  return path(machine::facts().is64Bit ? Folder::SysWOW64 : Folder::System32);
}

}  // namespace platform::knownfolders
