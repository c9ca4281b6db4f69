#include "pkcs7_verify_object.h"

#include <openssl/err.h>

#include "cert_object.h"
#include "controlkit/signed_data.h"
#include "data.h"
#include "platform/base64.h"
#include "platform/text.h"

namespace quenlida {

using namespace platform::com;

namespace {

std::vector<Certificate> signerCertificates(CMS_ContentInfo* cms) {
  std::vector<Certificate> signers;
  CertStackPtr certs(CMS_get1_certs(cms));
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, i);
    for (int j = 0; certs && j < sk_X509_num(certs.get()); ++j) {
      X509* cert = sk_X509_value(certs.get(), j);
      if (CMS_SignerInfo_cert_cmp(info, cert) == 0) {
        signers.push_back(Certificate::fromX509(cert));
        break;
      }
    }
  }
  return signers;
}

}  // namespace

HRESULT Pkcs7VerifyObject::LoadSignedData(VARIANT signedData, VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  *result = VARIANT_FALSE;
  error_.clear();
  cms_.reset();
  sm2_.reset();
  signers_.clear();
  verified_ = false;
  content_.clear();
  std::string der;
  const bool read = signedData.vt == VT_BSTR
                        ? platform::base64Decode(bstrToAnsi(signedData.bstrVal), &der)
                        : dataBytes(signedData, &der);
  if (read && isSm2SignedData(der)) {
    auto sm2 = std::make_unique<Sm2SignedData>();
    if (sm2->load(der)) {
      signers_ = sm2->signers();
      sm2_ = std::move(sm2);
      *result = VARIANT_TRUE;
      return S_OK;
    }
  }
  CmsPtr cms(read && !sm2_ ? controlkit::readSignedData(der) : nullptr);
  if (!cms) {
    error_.set(kErrInvalidSignature, "the text is not PKCS#7 signed data in Base64");
    return S_OK;
  }
  cms_ = std::move(cms);
  signers_ = signerCertificates(cms_.get());
  *result = VARIANT_TRUE;
  return S_OK;
}

HRESULT Pkcs7VerifyObject::DetachedData(BSTR data) {
  error_.clear();
  detached_ = bstrToAnsi(data);
  haveDetached_ = true;
  verified_ = false;
  content_.clear();
  return S_OK;
}

HRESULT Pkcs7VerifyObject::Verify(int32_t* result) {
  if (!result) return E_POINTER;
  error_.clear();
  verified_ = false;
  content_.clear();
  if (!cms_ && !sm2_) {
    error_.set(kErrNoSignedData, "no signed data loaded");
    return giveInt(error_.value(), result);
  }
  const bool detached = sm2_ ? sm2_->detached() : CMS_is_detached(cms_.get()) == 1;
  if (detached && !haveDetached_) {
    error_.set(kErrDetachedDataMissing, "the signature is detached: its data must be given");
    return giveInt(error_.value(), result);
  }
  const bool ok = sm2_ ? verifySm2() : verifyCms();
  if (!ok) return giveInt(error_.value(), result);
  // The page asked whether the signature is over the data it gave: an attached signature over
  // other content is no answer to that.
  if (!detached && haveDetached_ && content_ != detached_) {
    content_.clear();
    error_.set(kErrSignatureMismatch, "the signed content differs from the data given");
    return giveInt(error_.value(), result);
  }
  verified_ = true;
  return giveInt(0, result);
}

bool Pkcs7VerifyObject::verifyCms() {
  switch (controlkit::verifySignedData(cms_.get(), detached_, &content_)) {
    case controlkit::Verdict::kValid:
      return true;
    case controlkit::Verdict::kNotPrepared:
      error_.set(kErrCrypto, "the verification could not be prepared");
      break;
    case controlkit::Verdict::kUntrustedSigner:
      error_.set(kErrUntrustedSigner, "the signer's certificate is not trusted");
      break;
    case controlkit::Verdict::kMismatch:
      error_.set(kErrSignatureMismatch, "the signature does not verify");
      break;
  }
  return false;
}

bool Pkcs7VerifyObject::verifySm2() {
  StorePtr store = controlkit::trustStore();
  if (!store) {
    error_.set(kErrCrypto, "the verification could not be prepared");
    return false;
  }
  const std::string& content = sm2_->detached() ? detached_ : sm2_->content();
  ERR_clear_error();
  const bool ok = sm2_->verify(content, store.get(), &error_);
  ERR_clear_error();
  if (ok) content_ = content;
  return ok;
}

bool Pkcs7VerifyObject::verified(const char* what) {
  error_.clear();
  if (verified_) return true;
  error_.set(kErrNoSignedData, std::string("no verified signed data: ") + what +
                                   " is given only after Verify succeeded");
  return false;
}

HRESULT Pkcs7VerifyObject::SignedContent(BSTR* result) {
  if (!result) return E_POINTER;
  return giveText(verified("the content") ? content_ : std::string(), result);
}

HRESULT Pkcs7VerifyObject::SignedContentBase64(BSTR* result) {
  if (!result) return E_POINTER;
  return giveText(verified("the content") ? platform::base64Encode(content_) : std::string(),
                  result);
}

HRESULT Pkcs7VerifyObject::SignerCert(int32_t index, ICertObjectX** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  error_.clear();
  if (index < 0 || size_t(index) >= signers_.size()) {
    error_.set(kErrNoCertificate, "no signer certificate at index " + std::to_string(index));
    return S_OK;
  }
  *result = CertObject::make(signers_[size_t(index)]);
  return *result ? S_OK : E_OUTOFMEMORY;
}

}  // namespace quenlida
