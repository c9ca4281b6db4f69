#pragma once
// INetonexPkcs7Verifier: verifies CMS / PKCS#7 signed data, given as its Base64 (or DER bytes).
// Verify checks every signature and the signer's certificate chain, trusting the machine's test
// CA and the system's roots; a detached signature needs its content put first.
#include <string>

#include "object_base.h"
#include "platform/openssl/ptr.h"

namespace netonex {

using platform::openssl::CmsPtr;

class VerifierObject final : public NetonexObject<INetonexPkcs7Verifier> {
 public:
  explicit VerifierObject(const Flags& flags) : NetonexObject(flags) {}

  NETONEX_RESERVED(1)
  NETONEX_RESERVED(2)
  NETONEX_RESERVED(3)
  NETONEX_RESERVED(4)
  HRESULT Verify(int32_t* result) override;
  HRESULT get_SignedContent(VARIANT* result) override;
  HRESULT put_SignedContent(VARIANT content) override;
  NETONEX_RESERVED(8)
  HRESULT Load(VARIANT signature, VARIANT_BOOL* result) override;
  HRESULT get_Debug(int32_t* result) override;
  HRESULT put_Debug(int32_t value) override;
  NETONEX_RESERVED(12)
  NETONEX_RESERVED(13)
  NETONEX_RESERVED(14)
  HRESULT LastErrorCode(int32_t* result) override { return lastCode(15, result); }
  NETONEX_RESERVED(16)
  HRESULT LastErrorText(BSTR* result) override { return lastText(17, result); }

 private:
  CmsPtr cms_;
  std::string content_;
  bool haveContent_ = false;
};

}  // namespace netonex
