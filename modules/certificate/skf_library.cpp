#include "skf_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/timed_mutex.h"

namespace skf {

void* g_skfApi[VELMORA_SKF_FUNCTION_COUNT] = {};

namespace {

enum Entry {
#define VELMORA_SKF_ENTRY(name, params, args) kEntry_##name,
  VELMORA_SKF_FUNCTIONS(VELMORA_SKF_ENTRY)
#undef VELMORA_SKF_ENTRY
};

const char* const kNames[] = {
#define VELMORA_SKF_NAME(name, params, args) #name,
    VELMORA_SKF_FUNCTIONS(VELMORA_SKF_NAME)
#undef VELMORA_SKF_NAME
};

platform::TimedMutex& bindingLock() {
  static platform::TimedMutex lock;
  return lock;
}

// Whether this thread holds the binding: only its calls may reach the bound library.
thread_local bool t_holdsBinding = false;

void clearTable() {
  for (void*& entry : g_skfApi) entry = nullptr;
}

}  // namespace

const char* EntryName(int index) {
  return index >= 0 && index < VELMORA_SKF_FUNCTION_COUNT ? kNames[index] : "";
}

#define VELMORA_SKF_FORWARDER(name, params, args)                               \
  ULONG DEVAPI name params {                                                    \
    void* entry = t_holdsBinding ? g_skfApi[kEntry_##name] : nullptr;           \
    return entry ? reinterpret_cast<PFN_##name>(entry) args : kSkfEntryMissing; \
  }
VELMORA_SKF_FUNCTIONS(VELMORA_SKF_FORWARDER)
#undef VELMORA_SKF_FORWARDER

}  // namespace skf

CSkfLibrary::~CSkfLibrary() {
  if (m_holding) Release();
}

void CSkfLibrary::Load(const char16_t* path, bool unload) {
  if (m_holding || skf::t_holdsBinding) return;  // one binding per thread: it would deadlock
  m_busy = !skf::bindingLock().try_lock_for(kSkfBindingWait);
  if (m_busy) return;
  m_unload = unload;
  m_holding = true;
  skf::t_holdsBinding = true;
  const std::string file =
      path ? platform::paths::toNative(platform::codepage::utf16ToUtf8(path)) : std::string();
  m_module = file.empty() ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_module) return;
  for (int i = 0; i < VELMORA_SKF_FUNCTION_COUNT; ++i)
    skf::g_skfApi[i] = dlsym(m_module, skf::kNames[i]);
}

void CSkfLibrary::Release() {
  if (!m_holding) return;
  if (m_module && m_unload) {
    dlclose(m_module);
    m_module = nullptr;
  }
  skf::clearTable();
  skf::t_holdsBinding = false;
  m_holding = false;
  skf::bindingLock().unlock();
}
