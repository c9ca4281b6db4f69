#include "verifier_object.h"

#include "args.h"
#include "controlkit/signed_data.h"

namespace netonex {

using namespace platform::com;

HRESULT VerifierObject::Load(VARIANT signature, VARIANT_BOOL* result) {
  HRESULT hr;
  if (enter(9, "Load", result, &hr)) return hr;
  if (!result) return E_POINTER;
  *result = VARIANT_FALSE;
  cms_.reset();
  std::string der;
  const bool read = base64Bytes(signature, &der);
  CmsPtr cms(read ? controlkit::readSignedData(der) : nullptr);
  if (!cms) {
    fail(kErrInvalidSignature, "the text is not PKCS#7 signed data in Base64");
    return S_OK;
  }
  cms_ = std::move(cms);
  *result = VARIANT_TRUE;
  return S_OK;
}

HRESULT VerifierObject::put_SignedContent(VARIANT content) {
  HRESULT hr;
  if (enterPut(7, "put_SignedContent", &hr)) return hr;
  std::string bytes;
  if (!textBytes(content, &bytes)) {
    fail(kErrInvalidArgument, "the signed content must be a text or a byte array");
    return S_OK;
  }
  content_ = std::move(bytes);
  haveContent_ = true;
  return S_OK;
}

HRESULT VerifierObject::get_SignedContent(VARIANT* result) {
  HRESULT hr;
  if (enterGetter(6, "get_SignedContent", result, &hr)) return hr;
  return giveBytes(content_, result);
}

HRESULT VerifierObject::Verify(int32_t* result) {
  HRESULT hr;
  if (enter(5, "Verify", result, &hr)) return hr;
  if (!result) return E_POINTER;
  if (!cms_) {
    fail(kErrNoSignedData, "no signed data loaded");
    return giveInt(error_.value(), result);
  }
  const bool detached = CMS_is_detached(cms_.get()) == 1;
  if (detached && !haveContent_) {
    fail(kErrDetachedContentMissing, "the signature is detached: its content must be given");
    return giveInt(error_.value(), result);
  }
  std::string signedContent;
  switch (controlkit::verifySignedData(cms_.get(), content_, &signedContent)) {
    case controlkit::Verdict::kValid:
      break;
    case controlkit::Verdict::kNotPrepared:
      fail(kErrCrypto, "the verification could not be prepared");
      return giveInt(error_.value(), result);
    case controlkit::Verdict::kUntrustedSigner:
      fail(kErrUntrustedSigner, "the signer's certificate is not trusted");
      return giveInt(error_.value(), result);
    case controlkit::Verdict::kMismatch:
      fail(kErrSignatureMismatch, "the signature does not verify");
      return giveInt(error_.value(), result);
  }
  if (!detached) {
    content_ = std::move(signedContent);
    haveContent_ = true;
  }
  return giveInt(0, result);
}

HRESULT VerifierObject::get_Debug(int32_t* result) {
  HRESULT hr;
  if (enterGetter(10, "get_Debug", result, &hr)) return hr;
  return giveInt(flags_.debug, result);
}

HRESULT VerifierObject::put_Debug(int32_t value) {
  HRESULT hr;
  if (enterPut(11, "put_Debug", &hr)) return hr;
  flags_.debug = value;
  return S_OK;
}

}  // namespace netonex
