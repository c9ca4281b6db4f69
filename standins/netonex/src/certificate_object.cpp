#include "certificate_object.h"

#include <openssl/crypto.h>

#include <new>

#include "args.h"
#include "controlkit/secret_text.h"
#include "crypto.h"
#include "platform/base64.h"
#include "platform/text.h"
#include "tokendialogs/token_dialogs.h"

namespace netonex {

using namespace platform::com;

namespace {

const char kSm2Cms[] =
    "PKCS#7 signatures and envelopes with SM2 keys are not supported: OpenSSL 3.0 cannot make CMS "
    "structures with SM2";

}  // namespace

INetonexCertificate* CertificateObject::make(Certificate cert, const Flags& flags) {
  if (!cert) return nullptr;
  const std::string der = cert.der();
  for (const tokenstore::StoredCertificate& stored : tokenstore::presentCertificates())
    if (stored.der == der) return make(std::move(cert), stored, flags);
  return new (std::nothrow) CertificateObject(std::move(cert), nullptr, flags);  // owned by count
}

INetonexCertificate* CertificateObject::make(Certificate cert,
                                             const tokenstore::StoredCertificate& stored,
                                             const Flags& flags) {
  if (!cert) return nullptr;
  return new (std::nothrow) CertificateObject(std::move(cert), &stored, flags);  // owned by count
}

CertificateObject::CertificateObject(Certificate cert, const tokenstore::StoredCertificate* stored,
                                     const Flags& flags)
    : NetonexObject(flags), cert_(std::move(cert)), onToken_(stored != nullptr) {
  if (stored) stored_ = *stored;
}

HRESULT CertificateObject::text(int position, const char* name, const std::string& value,
                                BSTR* result) {
  HRESULT hr;
  if (enterGetter(position, name, result, &hr)) return hr;
  return giveText(value, result);
}

HRESULT CertificateObject::Subject(BSTR* result) {
  return text(1, "Subject", cert_.subject(), result);
}
HRESULT CertificateObject::ThumbprintSHA1(BSTR* result) {
  return text(2, "ThumbprintSHA1", cert_.thumbprint(), result);
}
HRESULT CertificateObject::Content(BSTR* result) {
  return text(5, "Content", cert_.base64(), result);
}
HRESULT CertificateObject::SerialNumber(BSTR* result) {
  return text(6, "SerialNumber", cert_.serialNumber(), result);
}
HRESULT CertificateObject::Issuer(BSTR* result) {
  return text(7, "Issuer", cert_.issuer(), result);
}
HRESULT CertificateObject::NotBefore(BSTR* result) {
  return text(12, "NotBefore", cert_.notBeforeSystemTime(), result);
}
HRESULT CertificateObject::NotAfter(BSTR* result) {
  return text(13, "NotAfter", cert_.notAfterSystemTime(), result);
}

HRESULT CertificateObject::get_Debug(int32_t* result) {
  HRESULT hr;
  if (enterGetter(20, "get_Debug", result, &hr)) return hr;
  return giveInt(flags_.debug, result);
}
HRESULT CertificateObject::put_Debug(int32_t value) {
  HRESULT hr;
  if (enterPut(21, "put_Debug", &hr)) return hr;
  flags_.debug = value;
  return S_OK;
}
HRESULT CertificateObject::get_Quiet(int32_t* result) {
  HRESULT hr;
  if (enterGetter(22, "get_Quiet", result, &hr)) return hr;
  return giveInt(flags_.quiet, result);
}
HRESULT CertificateObject::put_Quiet(int32_t value) {
  HRESULT hr;
  if (enterPut(23, "put_Quiet", &hr)) return hr;
  flags_.quiet = value;
  return S_OK;
}

bool CertificateObject::withKey(const std::function<bool(EVP_PKEY*)>& use) {
  if (!onToken_) {
    fail(kErrNoPrivateKey, "no plugged-in token holds the private key of this certificate");
    return false;
  }
  const std::string& serial = stored_.ref.serial;
  if (!session_) {
    tokenstore::TokenInfo info;
    if (!tokenstore::isPresent(serial) || !tokenstore::tokenInfo(serial, &info)) {
      fail(kErrTokenAbsent, "the token " + serial + " is not plugged in");
      return false;
    }
    // A locked token asks for no PIN: no answer could open it.
    if (info.userRetriesLeft <= 0) {
      fail(kErrPinLocked, "the user PIN of token " + serial + " is locked");
      return false;
    }
    controlkit::SecretText pin;
    if (!tokendialogs::askPin(
            {"NetONEX: enter the user PIN", serial, info.label, info.userRetriesLeft}, pin.get())) {
      fail(kErrPinCancelled, "no PIN was entered");
      return false;
    }
    tokenstore::PinResult r = tokenstore::PinResult::NoToken;
    int left = 0;
    session_ = tokenstore::KeySession::open(serial, pin.text(), &r, &left);
    switch (r) {
      case tokenstore::PinResult::Ok:
        break;
      case tokenstore::PinResult::Wrong:
        fail(kErrPinWrong, "the user PIN is wrong, " + std::to_string(left) +
                               (left == 1 ? " try left" : " tries left"));
        return false;
      case tokenstore::PinResult::Locked:
        fail(kErrPinLocked, "the user PIN of token " + serial + " is locked");
        return false;
      case tokenstore::PinResult::NoToken:
        fail(kErrTokenAbsent, "the token " + serial + " is not plugged in");
        return false;
    }
  }
  switch (session_->withKey(stored_.ref, use)) {
    case tokenstore::KeyResult::Ok:
      return true;
    case tokenstore::KeyResult::NotPresent:
      session_.reset();
      fail(kErrTokenAbsent, "the token " + serial + " is not plugged in");
      return false;
    case tokenstore::KeyResult::Locked:
      session_.reset();
      fail(kErrPinLocked, "the user PIN of token " + serial + " is locked");
      return false;
    case tokenstore::KeyResult::NoKey:
      fail(kErrNoPrivateKey, "the token " + serial + " holds no key for this certificate");
      return false;
    case tokenstore::KeyResult::Failed:
      if (error_.value() == kOk) fail(kErrCrypto, "the private-key operation failed");
      return false;
  }
  return false;
}

HRESULT CertificateObject::Pkcs1Sign(VARIANT data, BSTR* result) {
  HRESULT hr;
  if (enter(26, "Pkcs1Sign", result, &hr)) return hr;
  if (!result) return E_POINTER;
  std::string bytes, signature;
  if (!textBytes(data, &bytes)) {
    fail(kErrInvalidArgument, "the data must be a text or a byte array");
    return giveText(std::string(), result);
  }
  if (!withKey([&](EVP_PKEY* key) { return signPkcs1(key, bytes, &signature); })) {
    if (error_.value() == kOk) fail(kErrCrypto, "the signature could not be made");
    return giveText(std::string(), result);
  }
  return giveText(platform::base64Encode(signature), result);
}

std::string CertificateObject::readSource(BSTR path, bool* ok) {
  std::string bytes;
  const std::string native = nativePath(path);
  *ok = !native.empty() && readFile(native, &bytes);
  if (!*ok) fail(kErrReadFile, "the file " + bstrToAnsi(path) + " cannot be read");
  return bytes;
}

HRESULT CertificateObject::Pkcs1SignFile(BSTR path, BSTR* result) {
  HRESULT hr;
  if (enter(27, "Pkcs1SignFile", result, &hr)) return hr;
  if (!result) return E_POINTER;
  bool ok = false;
  const std::string bytes = readSource(path, &ok);
  std::string signature;
  if (!ok || !withKey([&](EVP_PKEY* key) { return signPkcs1(key, bytes, &signature); }))
    return giveText(std::string(), result);
  return giveText(platform::base64Encode(signature), result);
}

bool CertificateObject::rsaForCms() {
  if (!cert_.isSm2()) return true;
  fail(kErrSm2Cms, kSm2Cms);
  return false;
}

HRESULT CertificateObject::Pkcs7Sign(VARIANT data, int32_t detached, BSTR* result) {
  HRESULT hr;
  if (enter(30, "Pkcs7Sign", result, &hr)) return hr;
  if (!result) return E_POINTER;
  std::string bytes, der;
  if (!textBytes(data, &bytes)) {
    fail(kErrInvalidArgument, "the data must be a text or a byte array");
    return giveText(std::string(), result);
  }
  if (!rsaForCms() || !withKey([&](EVP_PKEY* key) {
        return signCms(cert_.get(), key, bytes, detached == 1, &der);
      }))
    return giveText(std::string(), result);
  return giveText(platform::base64Encode(der), result);
}

HRESULT CertificateObject::Encrypt(VARIANT data, BSTR* result) {
  HRESULT hr;
  if (enter(33, "Encrypt", result, &hr)) return hr;
  if (!result) return E_POINTER;
  std::string bytes, cipher;
  if (!base64Bytes(data, &bytes)) {
    fail(kErrInvalidBase64, "the data to encrypt must be Base64 text or bytes");
    return giveText(std::string(), result);
  }
  if (!publicEncrypt(cert_.publicKey(), bytes, &cipher)) {
    fail(cert_.isSm2() ? kErrCrypto : kErrDataTooLong,
         "the data cannot be encrypted with this certificate's key (" +
             std::to_string(bytes.size()) + " bytes)");
    return giveText(std::string(), result);
  }
  return giveText(platform::base64Encode(cipher), result);
}

HRESULT CertificateObject::Decrypt(VARIANT data, BSTR* result) {
  HRESULT hr;
  if (enter(34, "Decrypt", result, &hr)) return hr;
  if (!result) return E_POINTER;
  std::string cipher;
  controlkit::SecretText plain;
  if (!base64Bytes(data, &cipher) || cipher.empty()) {
    fail(kErrInvalidBase64, "the data to decrypt must be Base64 text or bytes");
    return giveText(std::string(), result);
  }
  if (!withKey([&](EVP_PKEY* key) { return privateDecrypt(key, cipher, plain.get()); })) {
    if (error_.value() == kErrCrypto) fail(kErrDecrypt, "the data cannot be decrypted");
    return giveText(std::string(), result);
  }
  return giveText(platform::base64Encode(plain.text()), result);
}

bool CertificateObject::signatureBytes(const VARIANT& v, std::string* signature) {
  if (!base64Bytes(v, signature) || signature->empty()) {
    fail(kErrInvalidSignature, "the signature cannot be read");
    return false;
  }
  return true;
}

HRESULT CertificateObject::verifyOutcome(bool valid, int32_t* result) {
  if (!valid) fail(kErrSignatureMismatch, "the signature does not verify");
  return giveInt(valid ? 0 : error_.value(), result);
}

HRESULT CertificateObject::Pkcs1Verify(VARIANT signature, VARIANT data, int32_t* result) {
  HRESULT hr;
  if (enter(35, "Pkcs1Verify", result, &hr)) return hr;
  if (!result) return E_POINTER;
  std::string sig, bytes;
  if (!signatureBytes(signature, &sig)) return giveInt(error_.value(), result);
  if (!base64Bytes(data, &bytes)) {
    fail(kErrInvalidBase64, "the signed data must be Base64 text or bytes");
    return giveInt(error_.value(), result);
  }
  return verifyOutcome(verifyPkcs1(cert_.publicKey(), bytes, sig), result);
}

HRESULT CertificateObject::Pkcs1VerifyFile(VARIANT signature, BSTR path, int32_t* result) {
  HRESULT hr;
  if (enter(55, "Pkcs1VerifyFile", result, &hr)) return hr;
  if (!result) return E_POINTER;
  std::string sig;
  if (!signatureBytes(signature, &sig)) return giveInt(error_.value(), result);
  bool ok = false;
  const std::string bytes = readSource(path, &ok);
  if (!ok) return giveInt(error_.value(), result);
  return verifyOutcome(verifyPkcs1(cert_.publicKey(), bytes, sig), result);
}

HRESULT CertificateObject::EnvSeal(VARIANT data, BSTR* result) {
  HRESULT hr;
  if (enter(36, "EnvSeal", result, &hr)) return hr;
  if (!result) return E_POINTER;
  std::string bytes, der;
  if (!base64Bytes(data, &bytes)) {
    fail(kErrInvalidBase64, "the data to seal must be Base64 text or bytes");
    return giveText(std::string(), result);
  }
  if (!rsaForCms()) return giveText(std::string(), result);
  if (!sealEnvelope(cert_.get(), bytes, &der)) {
    fail(kErrCrypto, "the envelope cannot be sealed");
    return giveText(std::string(), result);
  }
  return giveText(platform::base64Encode(der), result);
}

HRESULT CertificateObject::EnvOpen(VARIANT envelope, BSTR* result) {
  HRESULT hr;
  if (enter(37, "EnvOpen", result, &hr)) return hr;
  if (!result) return E_POINTER;
  std::string der;
  controlkit::SecretText content;
  if (!base64Bytes(envelope, &der) || der.empty()) {
    fail(kErrInvalidBase64, "the envelope must be Base64 text or bytes");
    return giveText(std::string(), result);
  }
  if (!rsaForCms() ||
      !withKey([&](EVP_PKEY* key) { return openEnvelope(cert_.get(), key, der, content.get()); })) {
    if (error_.value() == kErrCrypto) fail(kErrDecrypt, "the envelope cannot be opened");
    return giveText(std::string(), result);
  }
  return giveText(platform::base64Encode(content.text()), result);
}

HRESULT CertificateObject::EnvSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  HRESULT hr;
  if (enter(38, "EnvSealFile", result, &hr)) return hr;
  if (!result) return E_POINTER;
  bool ok = false;
  const std::string bytes = readSource(srcFile, &ok);
  if (!ok || !rsaForCms()) return giveInt(error_.value(), result);
  std::string der;
  if (!sealEnvelope(cert_.get(), bytes, &der)) {
    fail(kErrCrypto, "the envelope cannot be sealed");
    return giveInt(error_.value(), result);
  }
  const std::string dst = nativePath(dstFile);
  if (dst.empty() || !writeFileAtomically(dst, der)) {
    fail(kErrWriteFile, "the file " + bstrToAnsi(dstFile) + " cannot be written");
    return giveInt(error_.value(), result);
  }
  return giveInt(0, result);
}

HRESULT CertificateObject::EnvOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  HRESULT hr;
  if (enter(39, "EnvOpenFile", result, &hr)) return hr;
  if (!result) return E_POINTER;
  bool ok = false;
  const std::string der = readSource(srcFile, &ok);
  if (!ok || !rsaForCms()) return giveInt(error_.value(), result);
  controlkit::SecretText content;
  if (!withKey([&](EVP_PKEY* key) { return openEnvelope(cert_.get(), key, der, content.get()); })) {
    if (error_.value() == kErrCrypto) fail(kErrDecrypt, "the envelope cannot be opened");
    return giveInt(error_.value(), result);
  }
  const std::string dst = nativePath(dstFile);
  if (dst.empty() || !writeFileAtomically(dst, content.text())) {
    fail(kErrWriteFile, "the file " + bstrToAnsi(dstFile) + " cannot be written");
    return giveInt(error_.value(), result);
  }
  return giveInt(0, result);
}

HRESULT CertificateObject::ExtensionText(BSTR oid, int32_t flags, BSTR* result) {
  HRESULT hr;
  if (enter(63, "ExtensionText", result, &hr)) return hr;
  if (!result) return E_POINTER;
  if (flags != 0) {
    fail(kErrInvalidArgument, "the flags of ExtensionText must be 0");
    return giveText(std::string(), result);
  }
  const std::string text = cert_.extensionText(bstrToAnsi(oid));
  if (text.empty())
    fail(kErrInvalidArgument, "the certificate has no extension " + bstrToAnsi(oid));
  return giveText(text, result);
}

}  // namespace netonex
