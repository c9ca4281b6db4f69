#include "args.h"

#include "encoding.h"
#include "platform/paths.h"

namespace netonex {

using namespace platform::com;

bool textBytes(const VARIANT& v, std::string* bytes) {
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      bytes->clear();
      return true;
    case VT_BSTR:
    case VT_ARRAY | VT_UI1:
      *bytes = variantBytes(v);
      return true;
    default:
      return false;
  }
}

bool base64Bytes(const VARIANT& v, std::string* bytes) {
  if (v.vt == VT_BSTR) return base64Decode(bstrToAnsi(v.bstrVal), bytes);
  return textBytes(v, bytes);
}

std::string nativePath(BSTR path) {
  const std::string text = bstrToAnsi(path);
  return text.empty() ? std::string() : platform::paths::toNative(text);
}

HRESULT giveText(const std::string& ansi, BSTR* result) {
  if (!result) return E_POINTER;
  *result = ansi.empty() ? nullptr : Bstr::fromAnsi(ansi).release();
  return S_OK;
}

HRESULT giveBytes(const std::string& bytes, VARIANT* result) {
  if (!result) return E_POINTER;
  if (bytes.empty()) {
    VariantInit(result);
    return S_OK;
  }
  return makeByteVariant(bytes.data(), bytes.size(), result);
}

HRESULT giveInt(int32_t value, int32_t* result) {
  if (!result) return E_POINTER;
  *result = value;
  return S_OK;
}

}  // namespace netonex
