#include "platform/com/runtime.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/com/library.h"
#include "platform/com/server.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace platform::com {

namespace {

struct ThreadState {
  int count = 0;
  uint32_t model = COINIT_APARTMENTTHREADED;
};
thread_local ThreadState t_state;
// Why this thread's last activation could not use its library; see lastLoadError.
thread_local std::string t_loadError;

struct LoadedServer {
  Library library;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  // Since when the library has said it is idle at every look, if it has.
  std::optional<std::chrono::steady_clock::time_point> idleSince;
};

// Libraries stay loaded until CoFreeUnusedLibraries finds them idle. The lock is held across an
// activation so that no library is unloaded between its class factory and the new object.
// Recursive: a control may activate another class while it creates an object.
std::recursive_mutex g_mutex;
std::map<std::string, LoadedServer>& servers() {
  static std::map<std::string, LoadedServer> map;
  return map;
}

std::string inprocServerPath(const CLSID& clsid) {
  reg::Key key;
  if (reg::openKey(reg::Root::ClassesRoot, "CLSID\\" + guidToString(clsid) + "\\InprocServer32",
                   reg::Access::Read, &key) != 0)
    return std::string();
  reg::Value value;
  if (reg::queryValue(key, "", &value) != 0) return std::string();
  if (value.type == reg::REG_EXPAND_SZ) return paths::expandEnvironment(value.text);
  if (value.type == reg::REG_SZ) return value.text;
  return std::string();
}

std::string canonicalPath(const std::string& native) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(native, ec);
  return ec ? native : p.string();
}

// The loaded server for the canonical native path, loading it on first use. Call with g_mutex
// held.
HRESULT serverFor(const std::string& native, LoadedServer** out) {
  auto& map = servers();
  if (auto it = map.find(native); it != map.end()) {
    *out = &it->second;
    return S_OK;
  }
  LoadedServer server;
  if (!server.library.open(native, &t_loadError)) return kModuleNotFound;
  server.getClassObject =
      reinterpret_cast<DllGetClassObjectFn>(server.library.symbol("DllGetClassObject"));
  if (!server.getClassObject) {
    t_loadError = native + ": no DllGetClassObject";
    return CO_E_ERRORINDLL;
  }
  server.canUnloadNow =
      reinterpret_cast<DllCanUnloadNowFn>(server.library.symbol("DllCanUnloadNow"));
  *out = &map.emplace(native, std::move(server)).first->second;
  return S_OK;
}

}  // namespace

HRESULT CoInitializeEx(void*, uint32_t coinit) {
  const uint32_t model = coinit & COINIT_APARTMENTTHREADED;
  if (t_state.count > 0 && t_state.model != model) return RPC_E_CHANGED_MODE;
  if (t_state.count++ == 0) {
    t_state.model = model;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_state.count > 0) --t_state.count;
}

bool isThreadInitialized() { return t_state.count > 0; }

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  *clsid = CLSID_NULL;
  std::string text;
  if (progId.empty() || !reg::readString(reg::Root::ClassesRoot, progId + "\\CLSID", "", &text))
    return CO_E_CLASSSTRING;
  CLSID found = CLSID_NULL;
  if (!parseGuid(text.data(), text.size(), &found)) return CO_E_CLASSSTRING;
  *clsid = found;
  return S_OK;
}

namespace {

// The checks of an activation and the server's path. The registry and the file system are read
// before the activation lock is taken, so that activations on other threads do not queue behind
// these reads; only the library table and the factory need the lock.
HRESULT serverPathFor(const CLSID& clsid, uint32_t context, std::string* path) {
  t_loadError.clear();
  if (!isThreadInitialized()) return CO_E_NOTINITIALIZED;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  *path = inprocServerPath(clsid);
  if (path->empty()) return REGDB_E_CLASSNOTREG;
  *path = canonicalPath(paths::toNative(*path));
  return S_OK;
}

// Call with g_mutex held.
HRESULT classObjectLocked(const CLSID& clsid, const std::string& native, const IID& iid,
                          void** object) {
  LoadedServer* server = nullptr;
  if (HRESULT hr = serverFor(native, &server); FAILED(hr)) return hr;
  return server->getClassObject(clsid, iid, object);
}

}  // namespace

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, void*, const IID& iid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  std::string native;
  if (HRESULT hr = serverPathFor(clsid, context, &native); FAILED(hr)) return hr;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return classObjectLocked(clsid, native, iid, object);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  std::string native;
  if (HRESULT hr = serverPathFor(clsid, context, &native); FAILED(hr)) return hr;
  // Held from the class factory to the new object, so that the library cannot be unloaded in
  // between.
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  IClassFactory* factory = nullptr;
  HRESULT hr =
      classObjectLocked(clsid, native, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

void CoFreeUnusedLibrariesEx(uint32_t unloadDelayMs) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  const auto now = std::chrono::steady_clock::now();
  auto& map = servers();
  for (auto it = map.begin(); it != map.end();) {
    LoadedServer& server = it->second;
    // A library without DllCanUnloadNow cannot say it is idle, so it stays.
    if (!server.canUnloadNow || server.canUnloadNow() != S_OK) {
      server.idleSince.reset();
      ++it;
      continue;
    }
    if (!server.idleSince) server.idleSince = now;
    if (now - *server.idleSince >= std::chrono::milliseconds(unloadDelayMs))
      it = map.erase(it);
    else
      ++it;
  }
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(kDefaultUnloadDelayMs); }

std::string lastLoadError() { return t_loadError; }

size_t loadedLibraryCount() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return servers().size();
}

}  // namespace platform::com
