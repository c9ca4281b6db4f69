#include "base64_object.h"

#include "data.h"
#include "platform/base64.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace quenlida {

using namespace platform::com;

bool Base64Object::decode(BSTR base64, std::string* bytes) {
  error_.clear();
  if (!platform::base64Decode(bstrToAnsi(base64), bytes)) {
    error_.set(kErrInvalidBase64, "the text is not Base64");
    return false;
  }
  return true;
}

HRESULT Base64Object::EncodeBytes(VARIANT data, BSTR* result) {
  error_.clear();
  std::string bytes;
  if (!dataBytes(data, &bytes)) {
    error_.set(kErrInvalidArgument, "the data must be a text or a byte array");
    return giveText(std::string(), result);
  }
  return giveText(platform::base64Encode(bytes), result);
}

HRESULT Base64Object::EncodeString(BSTR text, BSTR* result) {
  error_.clear();
  return giveText(platform::base64Encode(bstrToAnsi(text)), result);
}

HRESULT Base64Object::EncodeUtf8String(BSTR text, BSTR* result) {
  error_.clear();
  return giveText(platform::base64Encode(platform::codepage::utf16ToUtf8(bstrToUtf16(text))),
                  result);
}

HRESULT Base64Object::DecodeToBytes(BSTR base64, VARIANT* result) {
  if (!result) return E_POINTER;
  std::string bytes;
  if (!decode(base64, &bytes)) {
    VariantInit(result);
    return S_OK;
  }
  return giveBytes(bytes, result);
}

HRESULT Base64Object::DecodeString(BSTR base64, BSTR* result) {
  std::string bytes;
  if (!decode(base64, &bytes)) return giveText(std::string(), result);
  return giveText(bytes, result);
}

HRESULT Base64Object::Base64ToHex(BSTR base64, BSTR* result) {
  std::string bytes;
  if (!decode(base64, &bytes)) return giveText(std::string(), result);
  return giveText(platform::hexEncode(bytes), result);
}

HRESULT Base64Object::DecodeUtf8String(BSTR base64, BSTR* result) {
  std::string bytes;
  if (!decode(base64, &bytes)) return giveText(std::string(), result);
  if (!result) return E_POINTER;
  *result = bytes.empty() ? nullptr : Bstr(platform::codepage::utf8ToUtf16(bytes)).release();
  return S_OK;
}

}  // namespace quenlida
