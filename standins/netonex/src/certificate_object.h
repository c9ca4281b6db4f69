#pragma once
// INetonexCertificate: one certificate, as the collection gives it. When a plugged-in token holds
// its key pair, the object uses that key after asking for the token's user PIN (the control's
// PIN dialog) at its first private-key operation; the session then serves the object's later
// operations. Verifying, encrypting and sealing need only the certificate.
#include <functional>
#include <memory>
#include <string>

#include "certificate.h"
#include "object_base.h"
#include "tokenstore/key_session.h"
#include "tokenstore/token_store.h"

namespace netonex {

class CertificateObject final : public NetonexObject<INetonexCertificate> {
 public:
  // A new object (one reference, the caller's), bound to the plugged-in token that holds the
  // certificate, if any. Null when `cert` is empty or memory runs out.
  static INetonexCertificate* make(Certificate cert, const Flags& flags);
  static INetonexCertificate* make(Certificate cert, const tokenstore::StoredCertificate& stored,
                                   const Flags& flags);

  HRESULT Subject(BSTR* result) override;
  HRESULT ThumbprintSHA1(BSTR* result) override;
  NETONEX_RESERVED(3)
  NETONEX_RESERVED(4)
  HRESULT Content(BSTR* result) override;
  HRESULT SerialNumber(BSTR* result) override;
  HRESULT Issuer(BSTR* result) override;
  NETONEX_RESERVED(8)
  NETONEX_RESERVED(9)
  NETONEX_RESERVED(10)
  NETONEX_RESERVED(11)
  HRESULT NotBefore(BSTR* result) override;
  HRESULT NotAfter(BSTR* result) override;
  NETONEX_RESERVED(14)
  NETONEX_RESERVED(15)
  NETONEX_RESERVED(16)
  NETONEX_RESERVED(17)
  NETONEX_RESERVED(18)
  NETONEX_RESERVED(19)
  HRESULT get_Debug(int32_t* result) override;
  HRESULT put_Debug(int32_t value) override;
  HRESULT get_Quiet(int32_t* result) override;
  HRESULT put_Quiet(int32_t value) override;
  NETONEX_RESERVED(24)
  NETONEX_RESERVED(25)
  HRESULT Pkcs1Sign(VARIANT data, BSTR* result) override;
  HRESULT Pkcs1SignFile(BSTR path, BSTR* result) override;
  NETONEX_RESERVED(28)
  NETONEX_RESERVED(29)
  HRESULT Pkcs7Sign(VARIANT data, int32_t detached, BSTR* result) override;
  NETONEX_RESERVED(31)
  NETONEX_RESERVED(32)
  HRESULT Encrypt(VARIANT data, BSTR* result) override;
  HRESULT Decrypt(VARIANT data, BSTR* result) override;
  HRESULT Pkcs1Verify(VARIANT signature, VARIANT data, int32_t* result) override;
  HRESULT EnvSeal(VARIANT data, BSTR* result) override;
  HRESULT EnvOpen(VARIANT envelope, BSTR* result) override;
  HRESULT EnvSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  HRESULT EnvOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  NETONEX_RESERVED(40)
  NETONEX_RESERVED(41)
  NETONEX_RESERVED(42)
  NETONEX_RESERVED(43)
  NETONEX_RESERVED(44)
  NETONEX_RESERVED(45)
  NETONEX_RESERVED(46)
  NETONEX_RESERVED(47)
  NETONEX_RESERVED(48)
  NETONEX_RESERVED(49)
  NETONEX_RESERVED(50)
  HRESULT LastErrorCode(int32_t* result) override { return lastCode(51, result); }
  NETONEX_RESERVED(52)
  HRESULT LastErrorText(BSTR* result) override { return lastText(53, result); }
  NETONEX_RESERVED(54)
  HRESULT Pkcs1VerifyFile(VARIANT signature, BSTR path, int32_t* result) override;
  NETONEX_RESERVED(56)
  NETONEX_RESERVED(57)
  NETONEX_RESERVED(58)
  NETONEX_RESERVED(59)
  NETONEX_RESERVED(60)
  NETONEX_RESERVED(61)
  NETONEX_RESERVED(62)
  HRESULT ExtensionText(BSTR oid, int32_t flags, BSTR* result) override;

 private:
  CertificateObject(Certificate cert, const tokenstore::StoredCertificate* stored,
                    const Flags& flags);

  HRESULT text(int position, const char* name, const std::string& value, BSTR* result);
  // Runs `use` with the token's private key, logging in first (asking for the PIN) when no
  // session is open. False with the error set when the key cannot be used.
  bool withKey(const std::function<bool(EVP_PKEY*)>& use);
  bool signatureBytes(const VARIANT& v, std::string* signature);
  HRESULT verifyOutcome(bool valid, int32_t* result);
  // The envelope operations cannot be made with SM2 keys; false with the error set.
  bool rsaForCms();
  std::string readSource(BSTR path, bool* ok);

  Certificate cert_;
  bool onToken_ = false;
  tokenstore::StoredCertificate stored_;
  std::unique_ptr<tokenstore::KeySession> session_;
};

}  // namespace netonex
