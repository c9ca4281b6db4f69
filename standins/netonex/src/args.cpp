#include "args.h"

#include "platform/base64.h"
#include "platform/text.h"

namespace netonex {

using namespace platform::com;

bool base64Bytes(const VARIANT& v, std::string* bytes) {
  if (v.vt == VT_BSTR) return platform::base64Decode(bstrToAnsi(v.bstrVal), bytes);
  return textBytes(v, bytes);
}

HRESULT giveBytes(const std::string& bytes, VARIANT* result) {
  if (!result) return E_POINTER;
  if (bytes.empty()) {
    VariantInit(result);
    return S_OK;
  }
  return makeByteVariant(bytes.data(), bytes.size(), result);
}

}  // namespace netonex
