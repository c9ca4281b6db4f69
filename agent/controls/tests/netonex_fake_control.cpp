// The recording fake of the NetONEX control (see netonex_fake_fixture.h): a COM server library of
// the tests' own, activated through the emulated registry by ProgID as the real control is. Its
// vtables are laid out from position tables of its own (not from the adapter's interface header),
// so a method the adapter calls at a wrong position shows up as that position in the record.
#include <atomic>
#include <cstdio>
#include <map>
#include <utility>

#include "fake_control.h"
#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/server.h"
#include "platform/com/variant.h"

using namespace platform::com;

namespace {

fake::State& state() {
  static fake::State s;
  return s;
}

struct Iface {
  const char* name;
  IID iid;
  CLSID clsid;  // zero for an object that is only returned
  std::map<int, const char*> names;
  std::map<int, std::string> returns;  // position -> interface of the object it gives
  std::vector<void*> vtbl;
};

struct Object {
  void** vtbl;
  std::atomic<uint32_t> refs;
  const Iface* iface;
};

const Iface* ifaceNamed(const std::string& name);

Object* newObject(const Iface& iface) {
  auto* o = new Object{const_cast<void**>(iface.vtbl.data()), {1}, &iface};  // freed by Release
  ++state().live;
  state().calls.push_back(std::string("new ") + iface.name);
  return o;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Inputs are written into the record; outputs are filled from the reply.
void describe(std::string& line, BSTR text) { line += " \"" + bstrToAnsi(text) + "\""; }
void describe(std::string& line, int32_t n) { line += " " + std::to_string(n); }
void describe(std::string& line, VARIANT v) {
  if (v.vt == VT_BSTR)
    line += " v\"" + bstrToAnsi(v.bstrVal) + "\"";
  else if (v.vt == (VT_ARRAY | VT_UI1))
    line += " x\"" + hex(variantBytes(v)) + "\"";
  else if (v.vt == VT_EMPTY)
    line += " v-";
  else
    line += " vt" + std::to_string(v.vt);
}
template <class T>
void describe(std::string&, T*) {}

void fill(const fake::Reply*, const Iface*, BSTR) {}
void fill(const fake::Reply*, const Iface*, int32_t) {}
void fill(const fake::Reply*, const Iface*, VARIANT) {}
void fill(const fake::Reply* r, const Iface*, BSTR* out) {
  *out = r && r->kind == fake::Reply::kText ? Bstr::fromAnsi(r->text).release() : nullptr;
}
void fill(const fake::Reply* r, const Iface*, int32_t* out) { *out = r ? r->number : 0; }
void fill(const fake::Reply* r, const Iface*, VARIANT_BOOL* out) {
  *out = r && r->number ? VARIANT_TRUE : VARIANT_FALSE;
}
void fill(const fake::Reply* r, const Iface*, VARIANT* out) {
  VariantInit(out);
  if (!r) return;
  if (r->kind == fake::Reply::kBytes) makeByteVariant(r->text.data(), r->text.size(), out);
  if (r->kind == fake::Reply::kText) {
    out->vt = VT_BSTR;
    out->bstrVal = Bstr::fromAnsi(r->text).release();
  }
}
void fill(const fake::Reply* r, const Iface* gives, void** out) {
  *out = r && r->kind == fake::Reply::kObject && gives ? newObject(*gives) : nullptr;
}

template <int Pos, class... A>
HRESULT Method(Object* self, A... args) {
  const std::string key = std::string(self->iface->name) + ":" + std::to_string(Pos);
  std::string line = key + " " + self->iface->names.at(Pos);
  (describe(line, args), ...);
  state().calls.push_back(line);
  fake::Reply reply;
  const bool has = state().next(key, &reply);
  if (has && reply.kind == fake::Reply::kFail) return reply.number;
  auto it = self->iface->returns.find(Pos);
  const Iface* gives = it == self->iface->returns.end() ? nullptr : ifaceNamed(it->second);
  (fill(has ? &reply : nullptr, gives, args), ...);
  return S_OK;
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

constexpr size_t kSlots = 7 + 63;

template <size_t... I>
std::vector<void*> unlistedSlots(std::index_sequence<I...>) {
  return {reinterpret_cast<void*>(&Unlisted<I>)...};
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

template <int Pos, class... A>
void set(Iface& i, const char* name, const char* gives = nullptr) {
  i.vtbl[6 + Pos] = reinterpret_cast<void*>(&Method<Pos, A...>);
  i.names[Pos] = name;
  if (gives) i.returns[Pos] = gives;
}

using Out = BSTR*;
using IntOut = int32_t*;
using Obj = void**;

std::vector<Iface> makeIfaces() {
  std::vector<Iface> all;
  {
    Iface i = makeIface("INetonexCertificate", "{2997AF9D-1023-4300-A7C6-40F5B7EA0F16}",
                        "{6F2D8C41-0B6E-4C4B-9E0A-3A1D2F9B7C01}", 63);
    set<1, Out>(i, "Subject");
    set<2, Out>(i, "ThumbprintSHA1");
    set<5, Out>(i, "Content");
    set<6, Out>(i, "SerialNumber");
    set<7, Out>(i, "Issuer");
    set<12, Out>(i, "NotBefore");
    set<13, Out>(i, "NotAfter");
    set<21, int32_t>(i, "put_Debug");
    set<23, int32_t>(i, "put_Quiet");
    set<26, VARIANT, Out>(i, "Pkcs1Sign");
    set<27, BSTR, Out>(i, "Pkcs1SignFile");
    set<30, VARIANT, int32_t, Out>(i, "Pkcs7Sign");
    set<33, VARIANT, Out>(i, "Encrypt");
    set<34, VARIANT, Out>(i, "Decrypt");
    set<35, VARIANT, VARIANT, IntOut>(i, "Pkcs1Verify");
    set<36, VARIANT, Out>(i, "EnvSeal");
    set<37, VARIANT, Out>(i, "EnvOpen");
    set<38, BSTR, BSTR, IntOut>(i, "EnvSealFile");
    set<39, BSTR, BSTR, IntOut>(i, "EnvOpenFile");
    set<51, IntOut>(i, "LastErrorCode");
    set<53, Out>(i, "LastErrorText");
    set<55, VARIANT, BSTR, IntOut>(i, "Pkcs1VerifyFile");
    set<63, BSTR, int32_t, Out>(i, "ExtensionText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexCollection", "{D227AF46-4149-42BF-9036-81CE7C305C33}",
                        "{6F2D8C41-0B6E-4C4B-9E0A-3A1D2F9B7C02}", 23);
    set<2, int32_t>(i, "put_Debug");
    set<4, int32_t>(i, "put_Quiet");
    set<6, int32_t>(i, "put_Selection");
    set<12, BSTR, Obj>(i, "Find", "INetonexCertificate");
    set<13, int32_t, Obj>(i, "GetAt", "INetonexCertificate");
    set<14, Obj>(i, "SelectCertificateDialog", "INetonexCertificate");
    set<18, BSTR, Obj>(i, "CreateFromText", "INetonexCertificate");
    set<23, IntOut>(i, "Load");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexMain", "{DAF5369C-D26A-45A4-89E9-814AB706F6E4}",
                        "{6F2D8C41-0B6E-4C4B-9E0A-3A1D2F9B7C03}", 19);
    set<1, Obj>(i, "Convert", "INetonexConvert");
    set<3, Obj>(i, "Collection", "INetonexCollection");
    set<17, Obj>(i, "Skf", "INetonexSkf");
    set<18, Obj>(i, "Pkcs7Verifier", "INetonexPkcs7Verifier");
    set<19, Obj>(i, "Cipher", "INetonexCipher");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexSkf", "{A3BCB560-6B13-46AE-96AF-BA32A7D010A6}", nullptr, 13);
    set<5, Obj>(i, "FirstToken", "INetonexToken");
    set<11, IntOut>(i, "LastErrorCode");
    set<13, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexToken", "{256D553D-5551-4BCD-B0DD-AB14CA7220B0}", nullptr, 8);
    set<1, Out>(i, "Name");
    set<3, Out>(i, "Manufacturer");
    set<4, Out>(i, "SerialNumber");
    set<5, Out>(i, "HWVersion");
    set<6, Out>(i, "FirmwareVersion");
    set<8, Out>(i, "ProviderModuleName");
    all.push_back(std::move(i));
  }
  {
    Iface i =
        makeIface("INetonexPkcs7Verifier", "{2B46D886-BEE7-498E-8592-7915E382AA56}", nullptr, 17);
    set<5, IntOut>(i, "Verify");
    set<7, VARIANT>(i, "put_SignedContent");
    set<9, VARIANT, VARIANT_BOOL*>(i, "Load");
    set<11, int32_t>(i, "put_Debug");
    set<15, IntOut>(i, "LastErrorCode");
    set<17, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexCipher", "{E1A56239-F226-494F-BD2C-C5673D365B1A}", nullptr, 22);
    set<6, VARIANT*>(i, "get_Key");
    set<7, VARIANT>(i, "put_Key");
    set<9, VARIANT>(i, "put_Iv");
    set<12, BSTR, BSTR, IntOut>(i, "EncryptFile");
    set<13, BSTR, BSTR, IntOut>(i, "DecryptFile");
    set<16, int32_t>(i, "put_Debug");
    set<18, int32_t>(i, "put_Quiet");
    set<22, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("INetonexConvert", "{CFF4FDFB-C0FA-4B60-B220-358DF8717936}", nullptr, 8);
    set<5, VARIANT, Out>(i, "KeyToText");
    set<8, BSTR, VARIANT*>(i, "TextToKey");
    all.push_back(std::move(i));
  }
  return all;
}

const std::vector<Iface>& ifaces() {
  static const std::vector<Iface> all = makeIfaces();
  return all;
}

const Iface* ifaceNamed(const std::string& name) {
  for (const Iface& i : ifaces())
    if (name == i.name) return &i;
  return nullptr;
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

VELMORA_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  *out = nullptr;
  for (const Iface& i : ifaces()) {
    if (i.clsid != GUID{} && i.clsid == clsid) {
      auto* factory = new Factory(i);  // owned by its reference count
      const HRESULT hr = factory->QueryInterface(iid, out);
      factory->Release();
      return hr;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

VELMORA_COM_EXPORT HRESULT DllCanUnloadNow() { return state().live == 0 ? S_OK : S_FALSE; }

VELMORA_COM_EXPORT fake::State* FakeControlState() { return &state(); }
