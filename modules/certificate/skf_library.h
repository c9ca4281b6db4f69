#pragma once
// The binding of the vendors' SKF token libraries. An operation that reaches a token loads one
// vendor's library by its full path (CSkfLibrary::Load), resolves its entry points by their
// standard names into the one process-wide table skf::g_skfApi, calls them through the
// forwarders below and releases the library again (CSkfLibrary::Release).
//
// One process-wide lock is held from Load to Release: a PIN change and a certificate walk never
// overlap, and no library is unloaded under a call. Load waits for it at most kSkfBindingWait, so
// that a vendor's library that hangs in another thread's call cannot hang the caller too. The
// forwarders answer for the thread that holds the binding only; for any other thread, and for every
// entry the bound library lacks, they answer kSkfEntryMissing without calling anything.
//
// The forwarders carry the standard names, but in a namespace and hidden: no vendor's library
// can bind to them, and the module can never reach a vendor's function except through the table.
#include <chrono>

#include "platform/skf/gmt0016.h"

// The binding's own answer for an entry that no library provides.
constexpr ULONG kSkfEntryMissing = 0x00EE0002;
// The certificate walk's code for a library whose binding another thread held for the whole wait.
constexpr ULONG kSkfBindingBusy = 0x00EE0003;
// How long Load waits for the binding that another thread holds.
constexpr std::chrono::seconds kSkfBindingWait{10};

class CSkfLibrary {
 public:
  CSkfLibrary() = default;
  // Releases the binding when it is still held.
  ~CSkfLibrary();
  CSkfLibrary(const CSkfLibrary&) = delete;
  CSkfLibrary& operator=(const CSkfLibrary&) = delete;

  // Takes the process-wide binding (waiting at most kSkfBindingWait while another thread holds
  // it) and loads the library at `path` (a Windows or native path, NUL-terminated UTF-16).
  // `unload`: whether Release unloads it. Afterwards ModuleHandle() tells whether the library is
  // bound, and Busy() whether the wait ran out. A thread that already holds a binding cannot take
  // a second one: the load then fails and changes nothing of this object.
  void Load(const char16_t* path, bool unload);
  // Unloads the library when the unload flag is set, clears every table entry and gives up the
  // process-wide binding. Safe to call more than once.
  void Release();

  void* ModuleHandle() const { return m_module; }
  // The last Load found the binding held by another thread for the whole wait.
  bool Busy() const { return m_busy; }

 private:
  void* m_module = nullptr;
  bool m_unload = true;
  bool m_holding = false;  // holds the process-wide binding
  bool m_busy = false;
};

#pragma GCC visibility push(hidden)
namespace skf {

// The entries of the bound library, in the standard list's order; null where nothing is bound.
extern void* g_skfApi[VELMORA_SKF_FUNCTION_COUNT];
// The name of a table entry.
const char* EntryName(int index);

#define VELMORA_SKF_FORWARDER(name, params, args) ULONG DEVAPI name params;
VELMORA_SKF_FUNCTIONS(VELMORA_SKF_FORWARDER)
#undef VELMORA_SKF_FORWARDER

}  // namespace skf
#pragma GCC visibility pop
