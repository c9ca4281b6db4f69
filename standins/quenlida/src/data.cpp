#include "data.h"

#include "platform/codepage.h"
#include "platform/com/bstr.h"

namespace quenlida {

using namespace platform::com;
namespace codepage = platform::codepage;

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

}  // namespace quenlida
