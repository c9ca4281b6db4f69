/*
 * Checks and converts the arguments of automation methods, and hands results back through out
 * pointers that are tested for null first.
 */
#include "controlkit/variant_args.h"

#include "platform/paths.h"

namespace controlkit {

using namespace platform::com;

// A refused type, such as VT_I4, leaves *bytes untouched; VT_EMPTY and VT_NULL succeed with no
// bytes.
bool dataBytes(const VARIANT& v, std::string* bytes) {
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

std::string nativePath(BSTR path) {
  const std::string text = bstrToAnsi(path);
  return text.empty() ? std::string() : platform::paths::toNative(text);
}

HRESULT giveText(const std::string& ansi, BSTR* result) {
  if (!result) return E_POINTER;
  *result = ansi.empty() ? nullptr : Bstr::fromAnsi(ansi).release();
  return S_OK;
}

HRESULT giveInt(int32_t value, int32_t* result) {
  if (!result) return E_POINTER;
  *result = value;
  return S_OK;
}

}  // namespace controlkit
