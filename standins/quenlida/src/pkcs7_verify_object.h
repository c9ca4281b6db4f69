#pragma once
// IPkcs7VerifyX: verifies CMS / PKCS#7 signed data, or the signedData of the SM2 message syntax
// (sm2_signed_data.h), given as its Base64 (or DER bytes).
//  - Verify checks every signature and the signer's certificate chain, trusting the machine's
//    test CA and the system's trust store; a detached signature needs DetachedData first.
//    Data given by DetachedData is what the signature must be over: an attached signature
//    whose content differs from it fails.
//  - SignedContent and SignedContentBase64 give the signed data only once it has verified.
//  - SignerCert gives the signers' certificates in the order of their signatures.
#include <memory>
#include <string>
#include <vector>

#include "certificate.h"
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"
#include "platform/openssl/ptr.h"
#include "sm2_signed_data.h"

namespace quenlida {

using platform::openssl::CertStackPtr;
using platform::openssl::CmsPtr;
using platform::openssl::StorePtr;

class Pkcs7VerifyObject final : public platform::com::server::DispatchObject<IPkcs7VerifyX> {
 public:
  HRESULT Reserved1() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved2() override { return platform::com::E_NOTIMPL; }
  HRESULT SignedContentBase64(BSTR* result) override;
  HRESULT Reserved4() override { return platform::com::E_NOTIMPL; }
  HRESULT Verify(int32_t* result) override;
  HRESULT SignedContent(BSTR* result) override;
  HRESULT DetachedData(BSTR data) override;
  HRESULT Reserved8() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved9() override { return platform::com::E_NOTIMPL; }
  HRESULT SignerCert(int32_t index, ICertObjectX** result) override;
  HRESULT LoadSignedData(VARIANT signedData, VARIANT_BOOL* result) override;
  HRESULT LastErrorCode(int32_t* result) override { return error_.code(result); }
  HRESULT Reserved13() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorText(BSTR* result) override { return error_.text(result); }

 private:
  bool verified(const char* what);

  bool verifyCms();
  bool verifySm2();

  CmsPtr cms_;
  std::unique_ptr<Sm2SignedData> sm2_;
  std::vector<Certificate> signers_;
  bool haveDetached_ = false;
  std::string detached_;
  bool verified_ = false;
  std::string content_;
  LastError error_;
};

}  // namespace quenlida
