#include "cipher_objects.h"

#include <openssl/crypto.h>

#include "args.h"
#include "crypto.h"
#include "platform/base64.h"
#include "platform/text.h"

namespace netonex {

using namespace platform::com;

namespace {

constexpr size_t kSm4Size = 16;

void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
  s->clear();
}

}  // namespace

CipherObject::~CipherObject() { wipe(&key_); }

HRESULT CipherObject::get_Key(VARIANT* result) {
  HRESULT hr;
  if (enterGetter(6, "get_Key", result, &hr)) return hr;
  return giveBytes(key_, result);
}

HRESULT CipherObject::put_Key(VARIANT key) {
  HRESULT hr;
  if (enterPut(7, "put_Key", &hr)) return hr;
  std::string bytes;
  const bool read = key.vt == VT_BSTR ? platform::hexDecode(bstrToAnsi(key.bstrVal), &bytes)
                                      : textBytes(key, &bytes);
  if (!read || bytes.size() != kSm4Size) {
    wipe(&bytes);
    fail(kErrInvalidKey, "the SM4 key must be 16 bytes (or their hexadecimal text)");
    return S_OK;
  }
  wipe(&key_);
  key_ = std::move(bytes);
  return S_OK;
}

HRESULT CipherObject::get_Iv(VARIANT* result) {
  HRESULT hr;
  if (enterGetter(8, "get_Iv", result, &hr)) return hr;
  return giveBytes(iv_, result);
}

HRESULT CipherObject::put_Iv(VARIANT iv) {
  HRESULT hr;
  if (enterPut(9, "put_Iv", &hr)) return hr;
  std::string bytes;
  if (!textBytes(iv, &bytes) || bytes.size() != kSm4Size) {
    fail(kErrInvalidIv, "the SM4 IV must be 16 bytes (a text of 16 ASCII characters)");
    return S_OK;
  }
  iv_ = std::move(bytes);
  return S_OK;
}

HRESULT CipherObject::run(bool encrypting, BSTR srcFile, BSTR dstFile, int32_t* result) {
  if (!result) return E_POINTER;
  if (iv_.size() != kSm4Size) {
    fail(kErrInvalidIv, "no SM4 IV has been given");
    return giveInt(error_.value(), result);
  }
  if (key_.empty()) {
    if (!encrypting) {
      fail(kErrInvalidKey, "no SM4 key has been given");
      return giveInt(error_.value(), result);
    }
    if (!randomBytes(kSm4Size, &key_)) {
      fail(kErrCrypto, "no SM4 key could be made");
      return giveInt(error_.value(), result);
    }
  }
  const std::string src = nativePath(srcFile), dst = nativePath(dstFile);
  if (src.empty() || dst.empty()) {
    fail(kErrInvalidArgument, "the source and destination files must be named");
    return giveInt(error_.value(), result);
  }
  int32_t code = kOk;
  if (!sm4File(encrypting, key_, iv_, src, dst, &code)) {
    const std::string what =
        code == kErrReadFile    ? "the file " + bstrToAnsi(srcFile) + " cannot be read"
        : code == kErrWriteFile ? "the file " + bstrToAnsi(dstFile) + " cannot be written"
        : code == kErrDecrypt   ? "the file cannot be decrypted with this key"
                                : "the file cannot be encrypted";
    fail(code, what);
    return giveInt(code, result);
  }
  return giveInt(0, result);
}

HRESULT CipherObject::EncryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  HRESULT hr;
  if (enter(12, "EncryptFile", result, &hr)) return hr;
  return run(true, srcFile, dstFile, result);
}

HRESULT CipherObject::DecryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  HRESULT hr;
  if (enter(13, "DecryptFile", result, &hr)) return hr;
  return run(false, srcFile, dstFile, result);
}

HRESULT CipherObject::get_Debug(int32_t* result) {
  HRESULT hr;
  if (enterGetter(15, "get_Debug", result, &hr)) return hr;
  return giveInt(flags_.debug, result);
}

HRESULT CipherObject::put_Debug(int32_t value) {
  HRESULT hr;
  if (enterPut(16, "put_Debug", &hr)) return hr;
  flags_.debug = value;
  return S_OK;
}

HRESULT CipherObject::get_Quiet(int32_t* result) {
  HRESULT hr;
  if (enterGetter(17, "get_Quiet", result, &hr)) return hr;
  return giveInt(flags_.quiet, result);
}

HRESULT CipherObject::put_Quiet(int32_t value) {
  HRESULT hr;
  if (enterPut(18, "put_Quiet", &hr)) return hr;
  flags_.quiet = value;
  return S_OK;
}

HRESULT ConvertObject::KeyToText(VARIANT key, BSTR* result) {
  HRESULT hr;
  if (enter(5, "KeyToText", result, &hr)) return hr;
  std::string bytes;
  if (!textBytes(key, &bytes)) bytes.clear();
  std::string text = platform::hexEncode(bytes);
  wipe(&bytes);
  const HRESULT given = giveText(text, result);
  wipe(&text);
  return given;
}

HRESULT ConvertObject::TextToKey(BSTR text, VARIANT* result) {
  HRESULT hr;
  if (enter(8, "TextToKey", result, &hr)) return hr;
  std::string bytes;
  if (!platform::hexDecode(bstrToAnsi(text), &bytes)) bytes.clear();
  const HRESULT given = giveBytes(bytes, result);
  wipe(&bytes);
  return given;
}

}  // namespace netonex
