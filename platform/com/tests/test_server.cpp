// A server library of the tests' own: one class with a counter, registered under a ProgID.
#include "test_server.h"

#include "platform/com/server.h"
#include "platform/com/server/class_factory.h"
#include "platform/com/server/dispatch_object.h"
#include "platform/com/server/module_count.h"
#include "platform/com/server/registration.h"

using namespace platform::com;
using namespace platform::com::server;

namespace {

class Counter final : public DispatchObject<comtest::ICounter> {
 public:
  HRESULT Add(int32_t amount, int32_t* total) override {
    if (!total) return E_POINTER;
    total_ += amount;
    *total = total_;
    return S_OK;
  }
  HRESULT Echo(BSTR text, BSTR* result) override {
    if (!result) return E_POINTER;
    *result = Bstr(u"echo:" + bstrToUtf16(text)).release();
    return S_OK;
  }
  HRESULT Fail() override { return E_FAIL; }

 private:
  int32_t total_ = 0;
};

const ClassEntry kEntry{comtest::CLSID_Counter, comtest::kCounterProgId, "Velmora test counter"};

}  // namespace

VELMORA_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != comtest::CLSID_Counter) return CLASS_E_CLASSNOTAVAILABLE;
  return getClassObject<Counter>(iid, object);
}

VELMORA_COM_EXPORT HRESULT DllCanUnloadNow() { return canUnload() ? S_OK : S_FALSE; }

VELMORA_COM_EXPORT HRESULT DllRegisterServer() {
  const std::string path = modulePath(reinterpret_cast<const void*>(&DllRegisterServer));
  return path.empty() ? SELFREG_E_CLASS : registerClass(kEntry, path);
}

VELMORA_COM_EXPORT HRESULT DllUnregisterServer() { return unregisterClass(kEntry); }
