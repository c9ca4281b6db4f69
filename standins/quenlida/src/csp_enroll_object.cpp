#include "csp_enroll_object.h"

namespace quenlida {

using namespace platform::com;

namespace {
const char kNotAvailable[] = "not available in this version of the control";
}  // namespace

HRESULT CspEnrollObject::unavailable() {
  error_.set(kErrNotAvailable, kNotAvailable);
  return S_OK;
}

HRESULT CspEnrollObject::GenerateKeyPair(int32_t, int32_t, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT CspEnrollObject::InstallCert(BSTR, BSTR, BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT CspEnrollObject::RenewCertificate(BSTR, BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT CspEnrollObject::KeyExists(int32_t, VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  *result = VARIANT_FALSE;
  return unavailable();
}

HRESULT CspEnrollObject::GenerateCSR(BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT CspEnrollObject::GenerateP10(BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT CspEnrollObject::UserPIN(BSTR) { return unavailable(); }

HRESULT CspEnrollObject::TokenName(BSTR) { return unavailable(); }

HRESULT CspEnrollObject::ContainerName(BSTR) { return unavailable(); }

HRESULT CspEnrollObject::Request(BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

}  // namespace quenlida
