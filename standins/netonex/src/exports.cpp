// The library's four exports: activation of its classes and their self-registration.
#include "collection_object.h"
#include "controlkit/class_table.h"
#include "main_object.h"
#include "platform/com/server.h"
#include "platform/com/server/class_factory.h"
#include "platform/com/server/module_count.h"

using namespace platform::com;
using namespace platform::com::server;

namespace {

const controlkit::ServerClass kClasses[] = {
    {{netonex::CLSID_CertificateCollectionX, netonex::kProgIdCollection,
      "NetONEX CertificateCollectionX"},
     &getClassObject<netonex::CollectionObject>},
    {{netonex::CLSID_CertificateX, netonex::kProgIdCertificate, "NetONEX CertificateX"}, nullptr},
    {{netonex::CLSID_MainX, netonex::kProgIdMain, "NetONEX MainX"},
     &getClassObject<netonex::MainObject>},
};

const controlkit::ClassTable kTable(kClasses);

}  // namespace

VELMORA_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  return kTable.getClassObject(clsid, iid, object);
}

VELMORA_COM_EXPORT HRESULT DllCanUnloadNow() { return canUnload() ? S_OK : S_FALSE; }

VELMORA_COM_EXPORT HRESULT DllRegisterServer() { return kTable.registerAll(); }

VELMORA_COM_EXPORT HRESULT DllUnregisterServer() { return kTable.unregisterAll(); }
