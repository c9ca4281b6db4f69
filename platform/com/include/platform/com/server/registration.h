#pragma once
// Self-registration of a server library's classes in HKEY_CLASSES_ROOT, as DllRegisterServer
// writes them on Windows:
//   CLSID\{clsid}                    (default) = description
//   CLSID\{clsid}\InprocServer32     (default) = library path, ThreadingModel = "Apartment"
//   CLSID\{clsid}\ProgID             (default) = progId            (when there is one)
//   progId                           (default) = description
//   progId\CLSID                     (default) = {clsid}
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform::com::server {

struct ClassEntry {
  CLSID clsid;
  const char* progId;  // may be null
  const char* description;
};

// The path of the library that holds `addressInside` (any function of it), in the form the
// registry keeps: the Windows path when it lies inside the machine, else the Linux path.
std::string modulePath(const void* addressInside);

// S_OK, or SELFREG_E_CLASS when a key cannot be written (for example without elevation).
HRESULT registerClass(const ClassEntry& entry, const std::string& libraryPath);
// Removes the class keys; a class that is not registered is no failure.
HRESULT unregisterClass(const ClassEntry& entry);

}  // namespace platform::com::server
