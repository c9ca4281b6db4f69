#include "sym_crypt_object.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "cipher.h"
#include "data.h"
#include "platform/base64.h"
#include "platform/text.h"

namespace quenlida {

using namespace platform::com;

namespace {

void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
  s->clear();
}

}  // namespace

SymCryptObject::~SymCryptObject() {
  wipe(&key_.bytes);
  wipe(&iv_.bytes);
}

HRESULT SymCryptObject::SymAlg(BSTR alg) {
  error_.clear();
  alg_ = bstrToAnsi(alg);
  return S_OK;
}

void SymCryptObject::setSecret(const VARIANT& v, Secret* secret, const char* what) {
  error_.clear();
  wipe(&secret->bytes);
  secret->valid = true;
  if (v.vt == VT_BSTR) {
    std::string text = bstrToAnsi(v.bstrVal);
    secret->valid = platform::hexDecode(text, &secret->bytes);
    wipe(&text);
  } else if (!dataBytes(v, &secret->bytes)) {
    secret->valid = false;
  }
  if (!secret->valid) {
    wipe(&secret->bytes);
    error_.set(secret == &key_ ? kErrInvalidKey : kErrInvalidIv,
               std::string("the ") + what + " must be hexadecimal text or bytes");
  }
}

HRESULT SymCryptObject::SymKey(VARIANT key) {
  setSecret(key, &key_, "key");
  return S_OK;
}

HRESULT SymCryptObject::SymIv(VARIANT iv) {
  setSecret(iv, &iv_, "IV");
  return S_OK;
}

bool SymCryptObject::ready(Cipher* cipher) {
  if (!key_.valid) {
    error_.set(kErrInvalidKey, "the key must be hexadecimal text or bytes");
    return false;
  }
  if (!iv_.valid) {
    error_.set(kErrInvalidIv, "the IV must be hexadecimal text or bytes");
    return false;
  }
  int32_t code = kOk;
  std::string text;
  if (!cipher->configure(alg_, key_.bytes, iv_.bytes, &code, &text)) {
    error_.set(code, text);
    return false;
  }
  return true;
}

HRESULT SymCryptObject::cryptData(bool encrypting, const VARIANT& data, VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  error_.clear();
  std::string in, out;
  if (!dataBytes(data, &in)) {
    error_.set(kErrInvalidArgument, "the data must be a text or a byte array");
    return S_OK;
  }
  Cipher cipher;
  if (!ready(&cipher)) return S_OK;
  int32_t code = kOk;
  if (!(encrypting ? cipher.encrypt(in, &out, &code) : cipher.decrypt(in, &out, &code))) {
    error_.set(code, code == kErrDecrypt ? "decryption failed: wrong key or damaged data"
                                         : "the cipher failed");
    return S_OK;
  }
  const HRESULT hr = giveBytes(out, result);
  if (!encrypting) {
    wipe(&in);
    wipe(&out);
  }
  return hr;
}

HRESULT SymCryptObject::cryptFile(bool encrypting, BSTR srcFile, BSTR dstFile, int32_t* result) {
  if (!result) return E_POINTER;
  *result = kErrInvalidArgument;
  error_.clear();
  const std::string src = nativePath(srcFile), dst = nativePath(dstFile);
  if (src.empty() || dst.empty()) {
    error_.set(kErrInvalidArgument, "source and destination files must be named");
    return S_OK;
  }
  Cipher cipher;
  if (!ready(&cipher)) {
    *result = kErrInvalidKey;
    return S_OK;
  }
  int32_t code = kOk;
  if (!(encrypting ? cipher.encryptFile(src, dst, &code) : cipher.decryptFile(src, dst, &code))) {
    const char* text = code == kErrReadFile    ? "cannot read the source file"
                       : code == kErrWriteFile ? "cannot write the destination file"
                       : code == kErrDecrypt   ? "decryption failed: wrong key or damaged data"
                                               : "the cipher failed";
    error_.set(code, text);
    *result = code;
    return S_OK;
  }
  *result = 0;
  return S_OK;
}

HRESULT SymCryptObject::EncryptData(VARIANT data, VARIANT* result) {
  return cryptData(true, data, result);
}

HRESULT SymCryptObject::DecryptData(VARIANT data, VARIANT* result) {
  return cryptData(false, data, result);
}

HRESULT SymCryptObject::EncryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  return cryptFile(true, srcFile, dstFile, result);
}

HRESULT SymCryptObject::DecryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  return cryptFile(false, srcFile, dstFile, result);
}

HRESULT SymCryptObject::RandomBytes(int32_t length, VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  error_.clear();
  if (length <= 0 || length > kMaxRandomBytes) {
    error_.set(kErrRandomLength, "the length must be from 1 to " + std::to_string(kMaxRandomBytes));
    return S_OK;
  }
  std::string bytes(size_t(length), '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), length) != 1) {
    error_.set(kErrCrypto, "no random bytes available");
    return S_OK;
  }
  return giveBytes(bytes, result);
}

}  // namespace quenlida
