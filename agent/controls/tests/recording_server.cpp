// The engine of the recording fake controls (see recording_server.h).
#include "recording_server.h"

#include <utility>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/server.h"
#include "platform/text.h"

using namespace platform::com;

namespace fake::server {

namespace {

Object* newObject(const Iface& iface) {
  auto* o = new Object{const_cast<void**>(iface.vtbl.data()), {1}, &iface};  // freed by Release
  ++state().live;
  state().calls.push_back(std::string("new ") + iface.name);
  return o;
}

// Any slot the tables do not fill: a call there is a fault of the caller, and is recorded so.
template <size_t Slot>
HRESULT Unlisted(Object* self) {
  state().calls.push_back(std::string(self->iface->name) + ":" +
                          std::to_string(static_cast<int>(Slot) - 6) + " UNLISTED");
  return E_NOTIMPL;
}

HRESULT QueryInterfaceOf(Object* self, const IID& riid, void** out) {
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == self->iface->iid) {
    ++self->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
uint32_t AddRefOf(Object* self) { return ++self->refs; }
uint32_t ReleaseOf(Object* self) {
  const uint32_t left = --self->refs;
  if (left == 0) {
    --state().live;
    delete self;
  }
  return left;
}

// Enough slots for the longest interface of either fake.
constexpr size_t kSlots = 7 + 69;

template <size_t... I>
std::vector<void*> unlistedSlots(std::index_sequence<I...>) {
  return {reinterpret_cast<void*>(&Unlisted<I>)...};
}

const std::vector<Iface>& ifaces() {
  static const std::vector<Iface> all = makeIfaces();
  return all;
}

class Factory final : public IClassFactory {
 public:
  explicit Factory(const Iface& iface) : iface_(iface) {}
  HRESULT QueryInterface(const IID& riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      AddRef();
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The class serves the one interface it is paired with.
    if (riid != iface_.iid) {
      state().calls.push_back(std::string("refused IID for ") + iface_.name);
      return E_NOINTERFACE;
    }
    *out = newObject(iface_);
    return S_OK;
  }
  HRESULT LockServer(int32_t) override { return S_OK; }

 private:
  ~Factory() = default;
  const Iface& iface_;
  std::atomic<uint32_t> refs_{1};
};

}  // namespace

State& state() {
  static State s;
  return s;
}

const Iface* ifaceNamed(const std::string& name) {
  for (const Iface& i : ifaces())
    if (name == i.name) return &i;
  return nullptr;
}

Iface makeIface(const char* name, const char* iid, const char* clsid, int lastPos) {
  Iface i{name, {}, {}, {}, {}, unlistedSlots(std::make_index_sequence<kSlots>())};
  parseGuid(iid, 38, &i.iid);
  if (clsid) parseGuid(clsid, 38, &i.clsid);
  i.vtbl.resize(7 + lastPos);
  i.vtbl[0] = reinterpret_cast<void*>(&QueryInterfaceOf);
  i.vtbl[1] = reinterpret_cast<void*>(&AddRefOf);
  i.vtbl[2] = reinterpret_cast<void*>(&ReleaseOf);
  return i;
}

void describe(std::string& line, BSTR text) {
  line += text || !kOptions.nullBstrAsNull ? " \"" + bstrToAnsi(text) + "\"" : std::string(" null");
}
void describe(std::string& line, int32_t n) { line += " " + std::to_string(n); }
void describe(std::string& line, VARIANT v) {
  if (v.vt == VT_BSTR)
    line += " v\"" + bstrToAnsi(v.bstrVal) + "\"";
  else if (v.vt == (VT_ARRAY | VT_UI1))
    line += " x\"" + platform::hexEncode(variantBytes(v)) + "\"";
  else if (v.vt == VT_EMPTY)
    line += " v-";
  else
    line += " vt" + std::to_string(v.vt);
}

void fill(const Reply*, const Iface*, BSTR) {}
void fill(const Reply*, const Iface*, int32_t) {}
void fill(const Reply*, const Iface*, VARIANT) {}
void fill(const Reply* r, const Iface*, BSTR* out) {
  *out = r && r->kind == Reply::kText ? Bstr::fromAnsi(r->text).release() : nullptr;
}
void fill(const Reply* r, const Iface*, int32_t* out) { *out = r ? r->number : 0; }
void fill(const Reply* r, const Iface*, VARIANT_BOOL* out) {
  *out = r && r->number ? VARIANT_TRUE : VARIANT_FALSE;
}
void fill(const Reply* r, const Iface*, VARIANT* out) {
  VariantInit(out);
  if (!r) return;
  if (r->kind == Reply::kBytes) makeByteVariant(r->text.data(), r->text.size(), out);
  if (r->kind == Reply::kText) {
    out->vt = VT_BSTR;
    out->bstrVal = Bstr::fromAnsi(r->text).release();
  }
}
void fill(const Reply* r, const Iface* gives, void** out) {
  *out = r && r->kind == Reply::kObject && gives ? newObject(*gives) : nullptr;
}

}  // namespace fake::server

using fake::server::Iface;
using fake::server::state;

VELMORA_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  *out = nullptr;
  for (const Iface& i : fake::server::ifaces()) {
    if (i.clsid != GUID{} && i.clsid == clsid) {
      auto* factory = new fake::server::Factory(i);  // owned by its reference count
      const HRESULT hr = factory->QueryInterface(iid, out);
      factory->Release();
      return hr;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

VELMORA_COM_EXPORT HRESULT DllCanUnloadNow() {
  if (fake::server::kOptions.recordUnload)
    state().calls.push_back("unload? live=" + std::to_string(state().live));
  return state().live == 0 ? S_OK : S_FALSE;
}

VELMORA_COM_EXPORT fake::State* FakeControlState() { return &state(); }
