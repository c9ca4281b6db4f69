#include "data.h"

#include "platform/codepage.h"
#include "platform/com/bstr.h"
#include "platform/paths.h"

namespace quenlida {

using namespace platform::com;
namespace codepage = platform::codepage;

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

std::string utf8Text(BSTR text) { return codepage::utf16ToUtf8(bstrToUtf16(text)); }

HRESULT giveUtf8Text(const std::string& utf8, BSTR* result) {
  if (!result) return E_POINTER;
  *result = utf8.empty() ? nullptr : Bstr::fromUtf8(utf8).release();
  return S_OK;
}

HRESULT giveBytes(const std::string& bytes, VARIANT* result) {
  if (!result) return E_POINTER;
  return makeByteVariant(bytes.data(), bytes.size(), result);
}

HRESULT giveInt(int32_t value, int32_t* result) {
  if (!result) return E_POINTER;
  *result = value;
  return S_OK;
}

}  // namespace quenlida
