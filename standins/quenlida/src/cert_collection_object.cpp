#include "cert_collection_object.h"

namespace quenlida {

using namespace platform::com;

namespace {
const char kNotAvailable[] = "not available in this version of the control";
}  // namespace

HRESULT CertCollectionObject::unavailable() {
  error_.set(kErrNotAvailable, kNotAvailable);
  return S_OK;
}

HRESULT CertCollectionObject::KeyUsage(int32_t) { return unavailable(); }

HRESULT CertCollectionObject::SubjectContains(BSTR) { return unavailable(); }

HRESULT CertCollectionObject::IssuerContains(BSTR) { return unavailable(); }

HRESULT CertCollectionObject::FindByFinger(BSTR, ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT CertCollectionObject::GetAt(int32_t, ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT CertCollectionObject::SelectCertificateDialog(ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT CertCollectionObject::CreateFromBase64(BSTR, ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT CertCollectionObject::CryptoInterface(int32_t) { return unavailable(); }

HRESULT CertCollectionObject::Load(int32_t* result) {
  if (!result) return E_POINTER;
  *result = 0;
  return unavailable();
}

}  // namespace quenlida
