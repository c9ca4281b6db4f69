#include "platform/com/server/registration.h"

#include <dlfcn.h>

#include "platform/paths.h"
#include "platform/registry.h"

namespace platform::com::server {

namespace {

bool writeDefault(const std::string& subKey, const std::string& text) {
  return reg::writeString(reg::Root::ClassesRoot, subKey, "", text) == 0;
}

}  // namespace

std::string modulePath(const void* addressInside) {
  Dl_info info{};
  if (!dladdr(addressInside, &info) || !info.dli_fname) return std::string();
  return paths::toWindows(info.dli_fname);
}

HRESULT registerClass(const ClassEntry& entry, const std::string& libraryPath) {
  const std::string clsidKey = "CLSID\\" + guidToString(entry.clsid);
  bool ok = writeDefault(clsidKey, entry.description ? entry.description : "") &&
            writeDefault(clsidKey + "\\InprocServer32", libraryPath) &&
            reg::writeString(reg::Root::ClassesRoot, clsidKey + "\\InprocServer32",
                             "ThreadingModel", "Apartment") == 0;
  if (ok && entry.progId) {
    ok = writeDefault(clsidKey + "\\ProgID", entry.progId) &&
         writeDefault(entry.progId, entry.description ? entry.description : "") &&
         writeDefault(std::string(entry.progId) + "\\CLSID", guidToString(entry.clsid));
  }
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregisterClass(const ClassEntry& entry) {
  bool ok = true;
  const std::string clsidKey = "CLSID\\" + guidToString(entry.clsid);
  if (reg::keyExists(reg::Root::ClassesRoot, clsidKey))
    ok = reg::deleteTree(reg::Root::ClassesRoot, clsidKey) == 0;
  if (entry.progId && reg::keyExists(reg::Root::ClassesRoot, entry.progId))
    ok = reg::deleteTree(reg::Root::ClassesRoot, entry.progId) == 0 && ok;
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace platform::com::server
