#include "cert_object.h"

#include <openssl/crypto.h>

#include <new>

#include "data.h"
#include "platform/base64.h"
#include "platform/codepage.h"
#include "platform/text.h"
#include "secret_text.h"
#include "signatures.h"
#include "sm2_signed_data.h"
#include "tokendialogs/token_dialogs.h"

namespace quenlida {

using namespace platform::com;

namespace {

// A digest argument: a byte vector, or hexadecimal text as IHashX gives it. For verification
// also the Base64 of that text, which is what the signing's base64Data carries back.
bool digestArgument(const VARIANT& v, bool acceptBase64, std::string* digest) {
  if (v.vt != VT_BSTR) return v.vt == (VT_ARRAY | VT_UI1) && dataBytes(v, digest);
  const std::string text = bstrToAnsi(v.bstrVal);
  std::string hex;
  if (acceptBase64 && platform::base64Decode(text, &hex) && platform::hexDecode(hex, digest) &&
      !digest->empty())
    return true;
  return platform::hexDecode(text, digest) && !digest->empty();
}

}  // namespace

ICertObjectX* CertObject::make(Certificate cert) {
  if (!cert) return nullptr;
  const std::string der = cert.der();
  for (const tokenstore::StoredCertificate& stored : tokenstore::presentCertificates())
    if (stored.der == der) return make(std::move(cert), stored);
  return new (std::nothrow) CertObject(std::move(cert), nullptr);  // owned by its count
}

ICertObjectX* CertObject::make(Certificate cert, const tokenstore::StoredCertificate& stored) {
  if (!cert) return nullptr;
  return new (std::nothrow) CertObject(std::move(cert), &stored);  // owned by its count
}

CertObject::CertObject(Certificate cert, const tokenstore::StoredCertificate* stored)
    : cert_(std::move(cert)), onToken_(stored != nullptr) {
  if (stored) stored_ = *stored;
}

HRESULT CertObject::Subject(BSTR* result) { return giveText(cert_.subject(), result); }

HRESULT CertObject::ThumbprintSHA1(BSTR* result) {
  return giveText(cert_.thumbprint(EVP_sha1()), result);
}

HRESULT CertObject::ThumbprintMD5(BSTR* result) {
  return giveText(cert_.thumbprint(EVP_md5()), result);
}

HRESULT CertObject::Content(BSTR* result) { return giveText(cert_.base64(), result); }

HRESULT CertObject::SerialNumber(BSTR* result) { return giveText(cert_.serialNumber(), result); }

HRESULT CertObject::Issuer(BSTR* result) { return giveText(cert_.issuer(), result); }

HRESULT CertObject::SignatureAlgorithm(BSTR* result) {
  return giveText(cert_.signatureAlgorithm(), result);
}

HRESULT CertObject::NotBeforeTimestamp(int32_t* result) {
  return giveInt(cert_.notBeforeTimestamp(), result);
}

HRESULT CertObject::NotAfterTimestamp(int32_t* result) {
  return giveInt(cert_.notAfterTimestamp(), result);
}

HRESULT CertObject::NotBeforeSystemTime(BSTR* result) {
  return giveText(cert_.notBeforeSystemTime(), result);
}

HRESULT CertObject::NotAfterSystemTime(BSTR* result) {
  return giveText(cert_.notAfterSystemTime(), result);
}

HRESULT CertObject::DeviceSN(BSTR* result) {
  return giveText(onToken_ ? stored_.ref.serial : std::string(), result);
}

HRESULT CertObject::Pkcs1Alg(BSTR alg) {
  error_.clear();
  pkcs1Alg_ = bstrToAnsi(alg);
  return S_OK;
}

HRESULT CertObject::Pkcs7Alg(BSTR alg) {
  error_.clear();
  pkcs7Alg_ = bstrToAnsi(alg);
  return S_OK;
}

bool CertObject::openSession(const std::string& pin, int32_t* result) {
  const std::string& serial = stored_.ref.serial;
  tokenstore::PinResult r = tokenstore::PinResult::NoToken;
  int left = 0;
  session_ = tokenstore::KeySession::open(serial, pin, &r, &left);
  switch (r) {
    case tokenstore::PinResult::Ok:
      *result = 0;
      return true;
    case tokenstore::PinResult::Wrong:
      error_.set(kErrPinWrong, "the user PIN is wrong");
      *result = left;
      return false;
    case tokenstore::PinResult::Locked:
      error_.set(kErrPinLocked, "the user PIN of token " + serial + " is locked");
      break;
    case tokenstore::PinResult::NoToken:
      error_.set(kErrTokenAbsent, "the token " + serial + " is not plugged in");
      break;
  }
  *result = error_.value();
  return false;
}

HRESULT CertObject::VerifyPIN(BSTR pin, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  if (!onToken_) {
    error_.set(kErrNoPrivateKey, "no plugged-in token holds the private key of this certificate");
    *result = kErrNoPrivateKey;
    return S_OK;
  }
  SecretText text(bstrToAnsi(pin));
  openSession(text.text(), result);
  return S_OK;
}

bool CertObject::withKey(const std::function<bool(EVP_PKEY*)>& use) {
  if (!onToken_) {
    error_.set(kErrNoPrivateKey, "no plugged-in token holds the private key of this certificate");
    return false;
  }
  const std::string& serial = stored_.ref.serial;
  if (!session_) {
    tokenstore::TokenInfo info;
    if (!tokenstore::isPresent(serial) || !tokenstore::tokenInfo(serial, &info)) {
      error_.set(kErrTokenAbsent, "the token " + serial + " is not plugged in");
      return false;
    }
    // A locked token asks for no PIN: no answer could open it.
    if (info.userRetriesLeft <= 0) {
      error_.set(kErrPinLocked, "the user PIN of token " + serial + " is locked");
      return false;
    }
    SecretText pin;
    if (!tokendialogs::askPin({"Enter the user PIN", serial, info.label, info.userRetriesLeft},
                              pin.get())) {
      error_.set(kErrPinCancelled, "no PIN was entered");
      return false;
    }
    int32_t left = 0;
    if (!openSession(pin.text(), &left)) {
      if (error_.value() == kErrPinWrong)
        error_.set(kErrPinWrong, "the user PIN is wrong, " + std::to_string(left) +
                                     (left == 1 ? " try left" : " tries left"));
      return false;
    }
  }
  switch (session_->withKey(stored_.ref, use)) {
    case tokenstore::KeyResult::Ok:
      return true;
    case tokenstore::KeyResult::NotPresent:
      session_.reset();
      error_.set(kErrTokenAbsent, "the token " + serial + " is not plugged in");
      return false;
    case tokenstore::KeyResult::Locked:
      session_.reset();
      error_.set(kErrPinLocked, "the user PIN of token " + serial + " is locked");
      return false;
    case tokenstore::KeyResult::NoKey:
      error_.set(kErrNoPrivateKey, "the token " + serial + " holds no key for this certificate");
      return false;
    case tokenstore::KeyResult::Failed:
      if (error_.value() == kOk) error_.set(kErrCrypto, "the signature could not be made");
      return false;
  }
  return false;
}

HRESULT CertObject::sign(const std::function<bool(EVP_PKEY*, std::string*)>& make, BSTR* result) {
  if (!result) return E_POINTER;
  std::string signature;
  if (!withKey([&](EVP_PKEY* key) { return make(key, &signature); })) signature.clear();
  return giveText(signature.empty() ? std::string() : platform::base64Encode(signature), result);
}

HRESULT CertObject::signDataAs(const VARIANT& data, bool utf8, BSTR* result) {
  error_.clear();
  std::string bytes;
  if (utf8 && data.vt == VT_BSTR) {
    bytes = platform::codepage::utf16ToUtf8(bstrToUtf16(data.bstrVal));
  } else if (!dataBytes(data, &bytes)) {
    error_.set(kErrInvalidArgument, "the data must be a text or a byte array");
    return giveText(std::string(), result);
  }
  int32_t code = kOk;
  std::string text;
  const EVP_MD* md = signatureDigest(pkcs1Alg_, cert_.isSm2(), &code, &text);
  if (!md) {
    error_.set(code, text);
    return giveText(std::string(), result);
  }
  return sign([&](EVP_PKEY* key, std::string* sig) { return signData(key, md, bytes, sig); },
              result);
}

HRESULT CertObject::Pkcs1Sign(VARIANT data, BSTR* result) {
  return signDataAs(data, false, result);
}

HRESULT CertObject::Pkcs1SignUtf8(VARIANT data, BSTR* result) {
  return signDataAs(data, true, result);
}

HRESULT CertObject::Pkcs1SignBase64(BSTR base64, BSTR* result) {
  error_.clear();
  std::string bytes;
  if (!platform::base64Decode(bstrToAnsi(base64), &bytes)) {
    error_.set(kErrInvalidBase64, "the data to sign is not Base64");
    return giveText(std::string(), result);
  }
  const Variant data = Variant::fromBytes(bytes);
  return signDataAs(data.get(), false, result);
}

HRESULT CertObject::Pkcs1SignDigest(VARIANT digest, BSTR alg, BSTR* result) {
  error_.clear();
  std::string bytes;
  if (!digestArgument(digest, false, &bytes)) {
    error_.set(kErrInvalidArgument, "the digest must be hexadecimal text or bytes");
    return giveText(std::string(), result);
  }
  const bool sm2 = cert_.isSm2();
  std::string name = bstrToAnsi(alg);
  if (name.empty()) name = pkcs1Alg_;
  int32_t code = kOk;
  std::string text;
  const EVP_MD* md =
      name.empty() ? digestOfSize(bytes.size(), sm2) : signatureDigest(name, sm2, &code, &text);
  if (!md) {
    error_.set(code ? code : kErrInvalidArgument,
               code ? text : "no digest algorithm of " + std::to_string(bytes.size()) + " bytes");
    return giveText(std::string(), result);
  }
  if (bytes.size() != size_t(EVP_MD_get_size(md))) {
    error_.set(kErrInvalidArgument, "the digest has " + std::to_string(bytes.size()) + " bytes; " +
                                        EVP_MD_get0_name(md) + " has " +
                                        std::to_string(EVP_MD_get_size(md)));
    return giveText(std::string(), result);
  }
  return sign([&](EVP_PKEY* key, std::string* sig) { return signDigest(key, md, bytes, sig); },
              result);
}

HRESULT CertObject::Pkcs7Sign(VARIANT data, int32_t detach, BSTR* result) {
  error_.clear();
  std::string bytes;
  if (!dataBytes(data, &bytes)) {
    error_.set(kErrInvalidArgument, "the data must be a text or a byte array");
    return giveText(std::string(), result);
  }
  const bool sm2 = cert_.isSm2();
  int32_t code = kOk;
  std::string text;
  const EVP_MD* md = signatureDigest(pkcs7Alg_, sm2, &code, &text);
  if (!md) {
    error_.set(code, text);
    return giveText(std::string(), result);
  }
  if (sm2)
    return sign(
        [&](EVP_PKEY* key, std::string* der) {
          return signSm2SignedData(cert_.get(), key, bytes, detach != 0, der);
        },
        result);
  return sign(
      [&](EVP_PKEY* key, std::string* der) {
        return signCms(cert_.get(), key, md, bytes, detach != 0, der);
      },
      result);
}

bool CertObject::signatureBytes(const VARIANT& v, std::string* signature) {
  bool ok = false;
  if (v.vt == VT_BSTR)
    ok = platform::base64Decode(bstrToAnsi(v.bstrVal), signature);
  else if (v.vt == (VT_ARRAY | VT_UI1))
    ok = dataBytes(v, signature);
  if (!ok || signature->empty()) {
    error_.set(kErrInvalidSignature, "the signature cannot be read");
    return false;
  }
  return true;
}

HRESULT CertObject::verifyResult(bool valid, int32_t* result) {
  if (!valid) error_.set(kErrSignatureMismatch, "the signature does not verify");
  return giveInt(valid ? 0 : error_.value(), result);
}

HRESULT CertObject::Pkcs1Verify(VARIANT signature, VARIANT data, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  int32_t code = kOk;
  std::string text, sig, bytes;
  const EVP_MD* md = signatureDigest(pkcs1Alg_, cert_.isSm2(), &code, &text);
  if (!md) {
    error_.set(code, text);
    return giveInt(code, result);
  }
  if (!signatureBytes(signature, &sig)) return giveInt(error_.value(), result);
  // The signed data comes back as the Base64 that the signing gave beside the signature.
  const bool ok = data.vt == VT_BSTR ? platform::base64Decode(bstrToAnsi(data.bstrVal), &bytes)
                                     : dataBytes(data, &bytes);
  if (!ok) {
    error_.set(kErrInvalidBase64, "the signed data must be Base64 text or bytes");
    return giveInt(error_.value(), result);
  }
  return verifyResult(verifyData(cert_.publicKey(), md, bytes, sig), result);
}

HRESULT CertObject::Pkcs1VerifyDigest(VARIANT signature, VARIANT digest, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  std::string sig, bytes;
  if (!digestArgument(digest, true, &bytes)) {
    error_.set(kErrInvalidArgument, "the digest must be hexadecimal text, its Base64, or bytes");
    return giveInt(error_.value(), result);
  }
  const bool sm2 = cert_.isSm2();
  int32_t code = kOk;
  std::string text;
  const EVP_MD* md = pkcs1Alg_.empty() ? digestOfSize(bytes.size(), sm2)
                                       : signatureDigest(pkcs1Alg_, sm2, &code, &text);
  if (!md || bytes.size() != size_t(EVP_MD_get_size(md))) {
    error_.set(code ? code : kErrInvalidArgument,
               code ? text : "no digest algorithm of " + std::to_string(bytes.size()) + " bytes");
    return giveInt(error_.value(), result);
  }
  if (!signatureBytes(signature, &sig)) return giveInt(error_.value(), result);
  return verifyResult(verifyDigest(cert_.publicKey(), md, bytes, sig), result);
}

bool CertObject::sourceFile(const FileSource& file, const std::string& path) {
  if (path.empty()) {
    error_.set(kErrInvalidArgument, "no file named");
    return false;
  }
  if (!file.isOpen()) {
    error_.set(kErrReadFile, "cannot read the file " + path);
    return false;
  }
  return true;
}

HRESULT CertObject::Pkcs1SignFile(BSTR path, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  error_.clear();
  int32_t code = kOk;
  std::string text;
  const EVP_MD* md = signatureDigest(pkcs1Alg_, cert_.isSm2(), &code, &text);
  if (!md) {
    error_.set(code, text);
    return S_OK;
  }
  const std::string native = nativePath(path);
  FileSource file(native);
  if (!sourceFile(file, native)) return S_OK;
  return sign(
      [&](EVP_PKEY* key, std::string* sig) {
        bool readFailed = false;
        if (signStream(key, md, file, sig, &readFailed)) return true;
        if (readFailed) error_.set(kErrReadFile, "cannot read the file " + native);
        return false;
      },
      result);
}

HRESULT CertObject::Pkcs1VerifyFile(VARIANT signature, BSTR path, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  int32_t code = kOk;
  std::string text, sig;
  const EVP_MD* md = signatureDigest(pkcs1Alg_, cert_.isSm2(), &code, &text);
  if (!md) {
    error_.set(code, text);
    return giveInt(code, result);
  }
  if (!signatureBytes(signature, &sig)) return giveInt(error_.value(), result);
  const std::string native = nativePath(path);
  FileSource file(native);
  if (!sourceFile(file, native)) return giveInt(error_.value(), result);
  bool readFailed = false;
  const bool valid = verifyStream(cert_.publicKey(), md, file, sig, &readFailed);
  if (readFailed) {
    error_.set(kErrReadFile, "cannot read the file " + native);
    return giveInt(error_.value(), result);
  }
  return verifyResult(valid, result);
}

HRESULT CertObject::EnvAlg(BSTR alg) {
  error_.clear();
  envAlg_ = bstrToAnsi(alg);
  return S_OK;
}

HRESULT CertObject::EnvSeal(VARIANT data, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  error_.clear();
  std::string bytes;
  if (!dataBytes(data, &bytes)) {
    error_.set(kErrInvalidArgument, "the data must be a text or a byte array");
    return S_OK;
  }
  const EVP_CIPHER* cipher = envelopeCipher(envAlg_, cert_.isSm2(), &error_);
  if (!cipher) return S_OK;
  StringSource in(bytes);
  StringSink out;
  if (!sealEnvelope(cert_, cipher, in, bytes.size(), EnvelopeForm::Der, out, &error_)) return S_OK;
  return giveText(platform::base64Encode(out.bytes()), result);
}

HRESULT CertObject::EnvOpen(VARIANT envelope, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  error_.clear();
  std::string der;
  const bool read = envelope.vt == VT_BSTR
                        ? platform::base64Decode(bstrToAnsi(envelope.bstrVal), &der)
                        : dataBytes(envelope, &der);
  if (!read || der.empty()) {
    error_.set(kErrInvalidEnvelope, "the envelope must be Base64 text or bytes");
    return S_OK;
  }
  StringSource in(der);
  StringSink out;
  const bool opened = openEnvelope(
      in, cert_, [this](const std::function<bool(EVP_PKEY*)>& use) { return withKey(use); }, out,
      &error_);
  const HRESULT hr = opened ? giveText(out.bytes(), result) : S_OK;
  if (!out.bytes().empty()) OPENSSL_cleanse(out.bytes().data(), out.bytes().size());
  return hr;
}

HRESULT CertObject::sealFile(BSTR srcFile, BSTR dstFile, EnvelopeForm form, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string src = nativePath(srcFile), dst = nativePath(dstFile);
  FileSource in(src);
  if (!sourceFile(in, src)) return giveInt(error_.value(), result);
  if (dst.empty()) {
    error_.set(kErrInvalidArgument, "no destination file named");
    return giveInt(error_.value(), result);
  }
  const EVP_CIPHER* cipher = envelopeCipher(envAlg_, cert_.isSm2(), &error_);
  if (!cipher) return giveInt(error_.value(), result);
  OutputFile out(dst, false);
  if (!out.isOpen()) {
    error_.set(kErrWriteFile, "cannot write the file " + dst);
    return giveInt(error_.value(), result);
  }
  if (!sealEnvelope(cert_, cipher, in, in.size(), form, out, &error_))
    return giveInt(error_.value(), result);
  if (!out.commit()) {
    error_.set(kErrWriteFile, "cannot write the file " + dst);
    return giveInt(error_.value(), result);
  }
  return giveInt(0, result);
}

HRESULT CertObject::openFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  const std::string src = nativePath(srcFile), dst = nativePath(dstFile);
  FileSource in(src);
  if (!sourceFile(in, src)) return giveInt(error_.value(), result);
  if (dst.empty()) {
    error_.set(kErrInvalidArgument, "no destination file named");
    return giveInt(error_.value(), result);
  }
  OutputFile out(dst, true);
  if (!out.isOpen()) {
    error_.set(kErrWriteFile, "cannot write the file " + dst);
    return giveInt(error_.value(), result);
  }
  if (!openEnvelope(
          in, cert_, [this](const std::function<bool(EVP_PKEY*)>& use) { return withKey(use); },
          out, &error_))
    return giveInt(error_.value(), result);
  if (!out.commit()) {
    error_.set(kErrWriteFile, "cannot write the file " + dst);
    return giveInt(error_.value(), result);
  }
  return giveInt(0, result);
}

HRESULT CertObject::EnvSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  return sealFile(srcFile, dstFile, EnvelopeForm::Der, result);
}

HRESULT CertObject::EnvOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  return openFile(srcFile, dstFile, result);
}

HRESULT CertObject::ExtSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  return sealFile(srcFile, dstFile, EnvelopeForm::Streamed, result);
}

HRESULT CertObject::ExtOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) {
  return openFile(srcFile, dstFile, result);
}

}  // namespace quenlida
