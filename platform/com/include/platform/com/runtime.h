#pragma once
// The COM runtime of the emulated PC: per-thread initialisation, class lookup in the emulated
// registry (HKEY_CLASSES_ROOT, the view of HKLM\SOFTWARE\Classes) and in-process activation:
//   ProgID\CLSID (default value) -> CLSID\{...}\InprocServer32 (default value: the library's
//   Windows path, or an absolute Linux path) -> the library, loaded once per process -> its
//   DllGetClassObject -> IClassFactory::CreateInstance.
// What the registry and the file system answered is kept under the state of the hives (and of
// machine.ini) it was read in, and looked up again when another process or this one has changed
// them, so a class registered or removed while a program runs is seen by its next
// CoCreateInstance.
#include <cstdint>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace platform::com {

enum : uint32_t {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
};

enum : uint32_t {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_ALL = 0x17,
};

// S_OK for the first call on a thread, S_FALSE for each further one (each needs its
// CoUninitialize); RPC_E_CHANGED_MODE (not counted) when the thread was initialised in the other
// apartment model.
HRESULT CoInitializeEx(void* reserved, uint32_t coinit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// Whether the calling thread has COM initialised (for tests and diagnostics).
bool isThreadInitialized();

// CO_E_CLASSSTRING, with CLSID_NULL in `clsid`, when the ProgID has no CLSID in the registry or
// its text is malformed; REGDB_E_READREGDB when the registry could not be read (that answer is
// not kept: the next call reads again).
HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid);

// Only in-process servers exist here. CO_E_NOTINITIALIZED on a thread without COM,
// REGDB_E_CLASSNOTREG when the class or its InprocServer32 is missing, REGDB_E_READREGDB when the
// registry could not be read (not kept either), kModuleNotFound when the
// library cannot be loaded, CO_E_ERRORINDLL when it lacks DllGetClassObject; otherwise what the
// factory and QueryInterface answer.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object);
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, void* reserved, const IID& iid,
                         void** object);

// Why the last activation of the calling thread could not use its library: the loader's own text
// (dlerror's, with the library's path) for kModuleNotFound, a note for CO_E_ERRORINDLL. Empty when
// the library was used, or when the activation failed before it (class not registered).
std::string lastLoadError();

// Unloads the libraries loaded by activation whose DllCanUnloadNow has answered S_OK at every
// look for at least `unloadDelayMs` (0: at once). As on Windows, CoFreeUnusedLibraries waits the
// default ten minutes, so a control used request after request is not loaded again each time.
constexpr uint32_t kDefaultUnloadDelayMs = 10 * 60 * 1000;
void CoFreeUnusedLibrariesEx(uint32_t unloadDelayMs);
void CoFreeUnusedLibraries();

// Number of libraries activation holds loaded (for tests).
size_t loadedLibraryCount();

}  // namespace platform::com
