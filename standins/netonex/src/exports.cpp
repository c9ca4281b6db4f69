// The library's four exports: activation of its classes and their self-registration.
#include "collection_object.h"
#include "main_object.h"
#include "platform/com/server.h"
#include "platform/com/server/class_factory.h"
#include "platform/com/server/module_count.h"
#include "platform/com/server/registration.h"

using namespace platform::com;
using namespace platform::com::server;

namespace {

using Maker = HRESULT (*)(const IID&, void**);

struct Class {
  ClassEntry entry;
  Maker make;  // null: registered so that its ProgID resolves, never created
};

const Class kClasses[] = {
    {{netonex::CLSID_CertificateCollectionX, netonex::kProgIdCollection,
      "NetONEX CertificateCollectionX"},
     &getClassObject<netonex::CollectionObject>},
    {{netonex::CLSID_CertificateX, netonex::kProgIdCertificate, "NetONEX CertificateX"}, nullptr},
    {{netonex::CLSID_MainX, netonex::kProgIdMain, "NetONEX MainX"},
     &getClassObject<netonex::MainObject>},
};

}  // namespace

VELMORA_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const Class& c : kClasses)
    if (c.entry.clsid == clsid) return c.make ? c.make(iid, object) : CLASS_E_CLASSNOTAVAILABLE;
  return CLASS_E_CLASSNOTAVAILABLE;
}

VELMORA_COM_EXPORT HRESULT DllCanUnloadNow() { return canUnload() ? S_OK : S_FALSE; }

VELMORA_COM_EXPORT HRESULT DllRegisterServer() {
  const std::string path = modulePath(reinterpret_cast<const void*>(&DllRegisterServer));
  if (path.empty()) return SELFREG_E_CLASS;
  for (const Class& c : kClasses)
    if (HRESULT hr = registerClass(c.entry, path); FAILED(hr)) return hr;
  return S_OK;
}

VELMORA_COM_EXPORT HRESULT DllUnregisterServer() {
  HRESULT result = S_OK;
  for (const Class& c : kClasses)
    if (HRESULT hr = unregisterClass(c.entry); FAILED(hr)) result = hr;
  return result;
}
