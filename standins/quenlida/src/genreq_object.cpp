#include "genreq_object.h"

namespace quenlida {

using namespace platform::com;

namespace {
const char kNotAvailable[] = "not available in this version of the control";
}  // namespace

HRESULT GenreqObject::unavailable() {
  error_.set(kErrNotAvailable, kNotAvailable);
  return S_OK;
}

HRESULT GenreqObject::GetCertDn(BSTR, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT GenreqObject::ChangeAdminPass(BSTR, BSTR, BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::UnlockUserPass(BSTR, BSTR, BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::GetAllDeviceSN(BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT GenreqObject::GetDeviceInfo(BSTR, int32_t, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT GenreqObject::GenerateKeyPair(BSTR, BSTR, int32_t, int32_t, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::ExportPubKey(BSTR, BSTR, int32_t, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT GenreqObject::ExportPKCS10(BSTR, BSTR, BSTR, int32_t, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT GenreqObject::ImportSignCert(BSTR, BSTR, BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::ImportEncCert(BSTR, BSTR, BSTR, BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::ReadFile(BSTR, BSTR, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT GenreqObject::WriteFile(BSTR, BSTR, BSTR, int32_t, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::GetContainerCount(BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::GetAllContainerName(BSTR, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

HRESULT GenreqObject::IsContainerExist(BSTR, BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::DeleteContainer(BSTR, BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::VerifyUserPin(BSTR, BSTR, int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::GetDeviceCount(int32_t* result) {
  if (!result) return E_POINTER;
  *result = -1;
  return unavailable();
}

HRESULT GenreqObject::ExportCFCAPKCS10(BSTR, BSTR, BSTR, int32_t, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return unavailable();
}

}  // namespace quenlida
