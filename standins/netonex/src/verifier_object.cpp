#include "verifier_object.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <filesystem>

#include "args.h"
#include "tokenstore/token_store.h"

namespace netonex {

using platform::openssl::bioBytes;
using platform::openssl::BioPtr;
using platform::openssl::StorePtr;

using namespace platform::com;

namespace {

// The roots a signer may chain to: the machine's test CAs (the RSA and the SM2 CA, both in the
// one file), which issue every token's certificates, and what the system trusts.
StorePtr trustStore() {
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  const std::string ca = tokenstore::caCertificatePath();
  std::error_code ec;
  if (std::filesystem::exists(ca, ec)) X509_STORE_load_file(store.get(), ca.c_str());
  X509_STORE_set_default_paths(store.get());
  // A signing certificate need not carry the e-mail purpose that S/MIME checks by default.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

}  // namespace

HRESULT VerifierObject::Load(VARIANT signature, VARIANT_BOOL* result) {
  HRESULT hr;
  if (enter(9, "Load", result, &hr)) return hr;
  if (!result) return E_POINTER;
  *result = VARIANT_FALSE;
  cms_.reset();
  std::string der;
  const bool read = base64Bytes(signature, &der);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(read && !der.empty() ? d2i_CMS_ContentInfo(nullptr, &p, long(der.size())) : nullptr);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    ERR_clear_error();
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
  StorePtr store = trustStore();
  BioPtr content(detached ? BIO_new_mem_buf(content_.data(), int(content_.size())) : nullptr);
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!store || !out || (detached && !content)) {
    fail(kErrCrypto, "the verification could not be prepared");
    return giveInt(error_.value(), result);
  }
  ERR_clear_error();
  if (CMS_verify(cms_.get(), nullptr, store.get(), content.get(), out.get(), CMS_BINARY) != 1) {
    const unsigned long e = ERR_peek_last_error();
    if (ERR_GET_LIB(e) == ERR_LIB_CMS && ERR_GET_REASON(e) == CMS_R_CERTIFICATE_VERIFY_ERROR)
      fail(kErrUntrustedSigner, "the signer's certificate is not trusted");
    else
      fail(kErrSignatureMismatch, "the signature does not verify");
    ERR_clear_error();
    return giveInt(error_.value(), result);
  }
  if (!detached) {
    content_ = bioBytes(out.get());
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
