// The recording fake control library (see fake_control.h).
#include "fake_control.h"

#include <atomic>
#include <cstdio>
#include <utility>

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
  std::vector<void*> vtbl;
};

struct Object {
  void** vtbl;
  std::atomic<uint32_t> refs;
  const Iface* iface;
};

const Iface& certObjectIface();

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
void describe(std::string& line, BSTR text) {
  line += text ? " \"" + bstrToAnsi(text) + "\"" : std::string(" null");
}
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

void fill(const fake::Reply*, BSTR) {}
void fill(const fake::Reply*, int32_t) {}
void fill(const fake::Reply*, VARIANT) {}
void fill(const fake::Reply* r, BSTR* out) {
  *out = r && r->kind == fake::Reply::kText ? Bstr::fromAnsi(r->text).release() : nullptr;
}
void fill(const fake::Reply* r, int32_t* out) { *out = r ? r->number : 0; }
void fill(const fake::Reply* r, VARIANT_BOOL* out) {
  *out = r && r->number ? VARIANT_TRUE : VARIANT_FALSE;
}
void fill(const fake::Reply* r, VARIANT* out) {
  VariantInit(out);
  if (!r) return;
  if (r->kind == fake::Reply::kBytes) makeByteVariant(r->text.data(), r->text.size(), out);
  if (r->kind == fake::Reply::kText) {
    out->vt = VT_BSTR;
    out->bstrVal = Bstr::fromAnsi(r->text).release();
  }
}
void fill(const fake::Reply* r, void** out) {
  *out = r && r->kind == fake::Reply::kObject ? newObject(certObjectIface()) : nullptr;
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
  (fill(has ? &reply : nullptr, args), ...);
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

constexpr size_t kSlots = 7 + 69;

template <size_t... I>
std::vector<void*> unlistedSlots(std::index_sequence<I...>) {
  return {reinterpret_cast<void*>(&Unlisted<I>)...};
}

Iface makeIface(const char* name, const char* iid, const char* clsid, int lastPos) {
  Iface i{name, {}, {}, {}, unlistedSlots(std::make_index_sequence<kSlots>())};
  parseGuid(iid, 38, &i.iid);
  if (clsid) parseGuid(clsid, 38, &i.clsid);
  i.vtbl.resize(7 + lastPos);
  i.vtbl[0] = reinterpret_cast<void*>(&QueryInterfaceOf);
  i.vtbl[1] = reinterpret_cast<void*>(&AddRefOf);
  i.vtbl[2] = reinterpret_cast<void*>(&ReleaseOf);
  return i;
}

template <int Pos, class... A>
void set(Iface& i, const char* name) {
  i.vtbl[6 + Pos] = reinterpret_cast<void*>(&Method<Pos, A...>);
  i.names[Pos] = name;
}

using Out = BSTR*;
using IntOut = int32_t*;
using Obj = void**;

std::vector<Iface> makeIfaces() {
  std::vector<Iface> all;
  {
    Iface i = makeIface("ICertObjectX", "{1A7F504B-FCF3-496E-93AC-A1B0AC8E13CE}", nullptr, 69);
    set<1, Out>(i, "Subject");
    set<2, Out>(i, "ThumbprintSHA1");
    set<3, Out>(i, "ThumbprintMD5");
    set<5, Out>(i, "Content");
    set<6, Out>(i, "SerialNumber");
    set<7, Out>(i, "Issuer");
    set<9, Out>(i, "SignatureAlgorithm");
    set<10, IntOut>(i, "NotBeforeTimestamp");
    set<11, IntOut>(i, "NotAfterTimestamp");
    set<12, Out>(i, "NotBeforeSystemTime");
    set<13, Out>(i, "NotAfterSystemTime");
    set<30, BSTR>(i, "EnvAlg");
    set<32, BSTR>(i, "Pkcs1Alg");
    set<33, IntOut>(i, "LastErrorCode");
    set<35, Out>(i, "LastErrorText");
    set<36, VARIANT, VARIANT, IntOut>(i, "Pkcs1VerifyDigest");
    set<37, VARIANT, BSTR, IntOut>(i, "Pkcs1VerifyFile");
    set<40, BSTR>(i, "Pkcs7Alg");
    set<41, VARIANT, Out>(i, "Pkcs1Sign");
    set<42, VARIANT, Out>(i, "Pkcs1SignUtf8");
    set<43, BSTR, Out>(i, "Pkcs1SignFile");
    set<45, VARIANT, BSTR, Out>(i, "Pkcs1SignDigest");
    set<46, VARIANT, int32_t, Out>(i, "Pkcs7Sign");
    set<51, VARIANT, VARIANT, IntOut>(i, "Pkcs1Verify");
    set<52, VARIANT, Out>(i, "EnvSeal");
    set<53, VARIANT, Out>(i, "EnvOpen");
    set<54, BSTR, BSTR, IntOut>(i, "EnvSealFile");
    set<55, BSTR, BSTR, IntOut>(i, "EnvOpenFile");
    set<56, BSTR, BSTR, IntOut>(i, "ExtSealFile");
    set<57, BSTR, BSTR, IntOut>(i, "ExtOpenFile");
    set<58, BSTR, Out>(i, "Pkcs1SignBase64");
    set<63, BSTR, IntOut>(i, "VerifyPIN");
    set<69, Out>(i, "DeviceSN");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("ICertCollectionX", "{74191BDB-BDDE-4BB3-B4A1-B08FE3B0BB32}",
                        "{920FDA6B-BA6D-4171-897A-1C44D6E180FA}", 19);
    set<2, int32_t>(i, "KeyUsage");
    set<4, BSTR>(i, "SubjectContains");
    set<6, BSTR>(i, "IssuerContains");
    set<8, BSTR, Obj>(i, "FindByFinger");
    set<9, int32_t, Obj>(i, "GetAt");
    set<10, Obj>(i, "SelectCertificateDialog");
    set<11, BSTR, Obj>(i, "CreateFromBase64");
    set<15, int32_t>(i, "CryptoInterface");
    set<16, IntOut>(i, "Load");
    set<17, IntOut>(i, "LastErrorCode");
    set<19, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("IPkcs7VerifyX", "{03682CC9-4BE2-4575-ACA9-63506B0725A5}",
                        "{F5868AA5-78EF-4801-A56D-4A039643237C}", 14);
    set<3, Out>(i, "SignedContentBase64");
    set<5, IntOut>(i, "Verify");
    set<6, Out>(i, "SignedContent");
    set<7, BSTR>(i, "DetachedData");
    set<10, int32_t, Obj>(i, "SignerCert");
    set<11, VARIANT, VARIANT_BOOL*>(i, "LoadSignedData");
    set<12, IntOut>(i, "LastErrorCode");
    set<14, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("IBase64X", "{F416F9D5-EC78-41B4-A14E-7939194C21CE}",
                        "{4277ADA8-79DD-4D5E-8C49-16D9C548C1E1}", 10);
    set<1, VARIANT, Out>(i, "EncodeBytes");
    set<2, BSTR, Out>(i, "EncodeString");
    set<4, BSTR, Out>(i, "EncodeUtf8String");
    set<5, BSTR, VARIANT*>(i, "DecodeToBytes");
    set<6, BSTR, Out>(i, "DecodeString");
    set<7, BSTR, Out>(i, "Base64ToHex");
    set<8, BSTR, Out>(i, "DecodeUtf8String");
    set<9, IntOut>(i, "LastErrorCode");
    set<10, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("IHashX", "{2790412C-4666-4B2C-ABBE-3F3E39E1590B}",
                        "{790D5322-FEE3-4DE5-9CFA-16E8D88C690F}", 11);
    set<4, IntOut>(i, "LastErrorCode");
    set<6, Out>(i, "LastErrorText");
    set<7, VARIANT, Out>(i, "HashString");
    set<8, BSTR, Out>(i, "HashFile");
    set<11, BSTR>(i, "HashAlg");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("ISymCryptX", "{ED091AE2-20D7-4933-A68B-7B908E6A00A2}",
                        "{83F418C4-387F-4E7D-AE69-09764ECBAEA1}", 17);
    set<2, BSTR>(i, "SymAlg");
    set<7, VARIANT>(i, "SymKey");
    set<9, VARIANT>(i, "SymIv");
    set<10, VARIANT, VARIANT*>(i, "EncryptData");
    set<11, VARIANT, VARIANT*>(i, "DecryptData");
    set<12, BSTR, BSTR, IntOut>(i, "EncryptFile");
    set<13, BSTR, BSTR, IntOut>(i, "DecryptFile");
    set<14, int32_t, VARIANT*>(i, "RandomBytes");
    set<15, IntOut>(i, "LastErrorCode");
    set<17, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("IFileX", "{36C453BA-7AC7-4E84-B9B4-34C66CF5F425}",
                        "{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9}", 4);
    set<1, BSTR, BSTR, BSTR, Out>(i, "OpenFileDialog");
    set<3, IntOut>(i, "LastErrorCode");
    set<4, Out>(i, "LastErrorText");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("Igenreq", "{1D810EBD-446A-4AE1-8BD7-F9226EF648BC}",
                        "{44CD5091-C022-4B9B-9F47-9E4C182B4459}", 24);
    set<4, Out>(i, "LastErrorText");
    set<5, BSTR, Out>(i, "GetCertDn");
    set<6, BSTR, BSTR, BSTR, IntOut>(i, "ChangeAdminPass");
    set<7, BSTR, BSTR, BSTR, IntOut>(i, "UnlockUserPass");
    set<8, Out>(i, "GetAllDeviceSN");
    set<9, BSTR, int32_t, Out>(i, "GetDeviceInfo");
    set<10, BSTR, BSTR, int32_t, int32_t, IntOut>(i, "GenerateKeyPair");
    set<11, BSTR, BSTR, int32_t, Out>(i, "ExportPubKey");
    set<12, BSTR, BSTR, BSTR, int32_t, Out>(i, "ExportPKCS10");
    set<13, BSTR, BSTR, BSTR, IntOut>(i, "ImportSignCert");
    set<14, BSTR, BSTR, BSTR, BSTR, IntOut>(i, "ImportEncCert");
    set<15, BSTR, BSTR, Out>(i, "ReadFile");
    set<16, BSTR, BSTR, BSTR, int32_t, IntOut>(i, "WriteFile");
    set<17, BSTR, IntOut>(i, "GetContainerCount");
    set<18, BSTR, Out>(i, "GetAllContainerName");
    set<19, BSTR, BSTR, IntOut>(i, "IsContainerExist");
    set<20, BSTR, BSTR, IntOut>(i, "DeleteContainer");
    set<21, IntOut>(i, "LastErrorCode");
    set<22, BSTR, BSTR, IntOut>(i, "VerifyUserPin");
    set<23, IntOut>(i, "GetDeviceCount");
    set<24, BSTR, BSTR, BSTR, int32_t, Out>(i, "ExportCFCAPKCS10");
    all.push_back(std::move(i));
  }
  {
    Iface i = makeIface("ICSPEnrollX", "{AD455309-71A7-4A47-86D0-EC3F191F7323}",
                        "{CE4C6D45-8717-4F12-A26A-225C1F997CEF}", 23);
    set<1, int32_t, int32_t, IntOut>(i, "GenerateKeyPair");
    set<2, BSTR, BSTR, BSTR, IntOut>(i, "InstallCert");
    set<3, BSTR, BSTR, IntOut>(i, "RenewCertificate");
    set<8, int32_t, VARIANT_BOOL*>(i, "KeyExists");
    set<9, BSTR, IntOut>(i, "GenerateCSR");
    set<10, BSTR, IntOut>(i, "GenerateP10");
    set<13, BSTR>(i, "UserPIN");
    set<15, BSTR>(i, "TokenName");
    set<17, BSTR>(i, "ContainerName");
    set<20, IntOut>(i, "LastErrorCode");
    set<22, Out>(i, "LastErrorText");
    set<23, Out>(i, "Request");
    all.push_back(std::move(i));
  }
  {
    // The label printer: counting IUnknown's three methods first, its label method is the tenth
    // of the vtable and its password-label method the twelfth. A reply Fail(hr) answers hr, so
    // Fail(1) is S_FALSE.
    Iface i = makeIface("ILabelPrintX", "{C8BA9BD1-0008-4B51-9494-4ABBDDC24B31}",
                        "{983F719B-4B55-409F-A5B1-C5664E250782}", 5);
    set<3, BSTR>(i, "PrintLabel");
    set<5, BSTR>(i, "PrintPwdLabel");
    all.push_back(std::move(i));
  }
  return all;
}

const std::vector<Iface>& ifaces() {
  static const std::vector<Iface> all = makeIfaces();
  return all;
}

const Iface& certObjectIface() { return ifaces().front(); }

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

VELMORA_COM_EXPORT HRESULT DllCanUnloadNow() {
  state().calls.push_back("unload? live=" + std::to_string(state().live));
  return state().live == 0 ? S_OK : S_FALSE;
}

VELMORA_COM_EXPORT fake::State* FakeControlState() { return &state(); }
