#pragma once
// The engine of the recording fake controls (see fake_control.h for the record and the replies):
// objects whose vtables come from position tables, each slot recording its call and answering
// from the scripted replies. A fake library compiles this engine with its own tables: it defines
// fake::server::makeIfaces() and fake::server::kOptions, and the engine gives it the library's
// exports (DllGetClassObject, DllCanUnloadNow and the state export).
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "fake_control.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace fake::server {

using platform::com::BSTR;
using platform::com::HRESULT;
using platform::com::VARIANT;
using platform::com::VARIANT_BOOL;

struct Iface {
  const char* name;
  platform::com::IID iid;
  platform::com::CLSID clsid;  // zero for an object that is only returned
  std::map<int, const char*> names;
  std::map<int, std::string> returns;  // position -> interface of the object it gives
  std::vector<void*> vtbl;
};

struct Options {
  bool nullBstrAsNull = false;  // a null BSTR is recorded as null, not as ""
  bool recordUnload = false;    // DllCanUnloadNow is recorded with the objects alive
};

// Defined by each fake library: its interfaces and how it records.
std::vector<Iface> makeIfaces();
extern const Options kOptions;

// An interface with IUnknown's slots filled and every other slot recording "UNLISTED".
Iface makeIface(const char* name, const char* iid, const char* clsid, int lastPos);

using Out = BSTR*;
using IntOut = int32_t*;
using Obj = void**;

// ---- the engine's parts the slot template calls -----------------------------------------------

struct Object {
  void** vtbl;
  std::atomic<uint32_t> refs;
  const Iface* iface;
};

State& state();
const Iface* ifaceNamed(const std::string& name);

// Inputs are written into the record; outputs are filled from the reply.
void describe(std::string& line, BSTR text);
void describe(std::string& line, int32_t n);
void describe(std::string& line, VARIANT v);
template <class T>
void describe(std::string&, T*) {}

void fill(const Reply*, const Iface*, BSTR);
void fill(const Reply*, const Iface*, int32_t);
void fill(const Reply*, const Iface*, VARIANT);
void fill(const Reply* r, const Iface*, BSTR* out);
void fill(const Reply* r, const Iface*, int32_t* out);
void fill(const Reply* r, const Iface*, VARIANT_BOOL* out);
void fill(const Reply* r, const Iface*, VARIANT* out);
void fill(const Reply* r, const Iface* gives, void** out);

template <int Pos, class... A>
HRESULT Method(Object* self, A... args) {
  const std::string key = std::string(self->iface->name) + ":" + std::to_string(Pos);
  std::string line = key + " " + self->iface->names.at(Pos);
  (describe(line, args), ...);
  state().calls.push_back(line);
  Reply reply;
  const bool has = state().next(key, &reply);
  if (has && reply.kind == Reply::kFail) return reply.number;
  auto it = self->iface->returns.find(Pos);
  const Iface* gives = it == self->iface->returns.end() ? nullptr : ifaceNamed(it->second);
  (fill(has ? &reply : nullptr, gives, args), ...);
  return platform::com::S_OK;
}

// The method at `Pos` with these argument kinds; `gives` names the interface of the object an
// Obj result holds.
template <int Pos, class... A>
void set(Iface& i, const char* name, const char* gives = nullptr) {
  i.vtbl[6 + Pos] = reinterpret_cast<void*>(&Method<Pos, A...>);
  i.names[Pos] = name;
  if (gives) i.returns[Pos] = gives;
}

}  // namespace fake::server
