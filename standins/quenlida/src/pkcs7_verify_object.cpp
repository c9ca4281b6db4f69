#include "pkcs7_verify_object.h"

namespace quenlida {

using namespace platform::com;

namespace {
const char kNotAvailable[] = "not available in this version of the control";
}  // namespace

HRESULT Pkcs7VerifyObject::unavailable() {
  error_.set(kErrNotAvailable, kNotAvailable);
  return S_OK;
}

HRESULT Pkcs7VerifyObject::SignedContentBase64(BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT Pkcs7VerifyObject::Verify(int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT Pkcs7VerifyObject::SignedContent(BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT Pkcs7VerifyObject::DetachedData(BSTR) { return unavailable(); }

HRESULT Pkcs7VerifyObject::SignerCert(int32_t, ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT Pkcs7VerifyObject::LoadSignedData(VARIANT, VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  *result = VARIANT_FALSE;
  return unavailable();
}

}  // namespace quenlida
