#include "token_objects.h"

#include <new>

#include "args.h"

namespace netonex {

using namespace platform::com;

HRESULT TokenObject::text(int position, const char* name, const std::string& value, BSTR* result) {
  HRESULT hr;
  if (enterGetter(position, name, result, &hr)) return hr;
  return giveText(value, result);
}

HRESULT TokenObject::Name(BSTR* result) { return text(1, "Name", info_.label, result); }
HRESULT TokenObject::Manufacturer(BSTR* result) {
  return text(3, "Manufacturer", info_.manufacturer, result);
}
HRESULT TokenObject::SerialNumber(BSTR* result) {
  return text(4, "SerialNumber", info_.serial, result);
}
HRESULT TokenObject::HWVersion(BSTR* result) {
  return text(5, "HWVersion", info_.hardwareVersion, result);
}
HRESULT TokenObject::FirmwareVersion(BSTR* result) {
  return text(6, "FirmwareVersion", info_.firmwareVersion, result);
}
HRESULT TokenObject::ProviderModuleName(BSTR* result) {
  return text(8, "ProviderModuleName", kProviderModule, result);
}

HRESULT SkfObject::FirstToken(INetonexToken** result) {
  HRESULT hr;
  if (enter(5, "FirstToken", result, &hr)) return hr;
  if (!result) return E_POINTER;
  *result = nullptr;
  for (const tokenstore::TokenInfo& info : tokenstore::listTokens()) {
    if (!tokenstore::isPresent(info.serial)) continue;
    *result = new (std::nothrow) TokenObject(info, flags_);  // owned by its count
    return *result ? S_OK : E_OUTOFMEMORY;
  }
  fail(kErrNoToken, "no token is plugged in");
  return S_OK;
}

}  // namespace netonex
