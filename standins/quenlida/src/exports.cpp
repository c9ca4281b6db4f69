// The library's four exports: activation of its classes and their self-registration.
#include "base64_object.h"
#include "cert_collection_object.h"
#include "controlkit/class_table.h"
#include "csp_enroll_object.h"
#include "file_object.h"
#include "genreq_object.h"
#include "hash_object.h"
#include "pkcs7_verify_object.h"
#include "platform/com/server.h"
#include "platform/com/server/class_factory.h"
#include "platform/com/server/module_count.h"
#include "sym_crypt_object.h"

using namespace platform::com;
using namespace platform::com::server;

namespace {

// ICertObjectX has no class of its own: its objects are only ever handed out by the others.
const controlkit::ServerClass kClasses[] = {
    {{quenlida::CLSID_CertCollectionX, nullptr, "Quenlida CertCollectionX"},
     &getClassObject<quenlida::CertCollectionObject>},
    {{quenlida::CLSID_Pkcs7VerifyX, nullptr, "Quenlida Pkcs7VerifyX"},
     &getClassObject<quenlida::Pkcs7VerifyObject>},
    {{quenlida::CLSID_Base64X, nullptr, "Quenlida Base64X"},
     &getClassObject<quenlida::Base64Object>},
    {{quenlida::CLSID_HashX, nullptr, "Quenlida HashX"}, &getClassObject<quenlida::HashObject>},
    {{quenlida::CLSID_SymCryptX, nullptr, "Quenlida SymCryptX"},
     &getClassObject<quenlida::SymCryptObject>},
    {{quenlida::CLSID_FileX, nullptr, "Quenlida FileX"}, &getClassObject<quenlida::FileObject>},
    {{quenlida::CLSID_genreq, nullptr, "Quenlida genreq"}, &getClassObject<quenlida::GenreqObject>},
    {{quenlida::CLSID_CSPEnrollX, nullptr, "Quenlida CSPEnrollX"},
     &getClassObject<quenlida::CspEnrollObject>},
};

const controlkit::ClassTable kTable(kClasses);

}  // namespace

VELMORA_COM_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  return kTable.getClassObject(clsid, iid, object);
}

VELMORA_COM_EXPORT HRESULT DllCanUnloadNow() { return canUnload() ? S_OK : S_FALSE; }

VELMORA_COM_EXPORT HRESULT DllRegisterServer() { return kTable.registerAll(); }

VELMORA_COM_EXPORT HRESULT DllUnregisterServer() { return kTable.unregisterAll(); }
