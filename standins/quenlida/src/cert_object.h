#pragma once
// ICertObjectX: one certificate, as the collection, the PKCS#7 verifier or a page's Base64 gives
// it. When a present token holds its key pair the object signs with that key: through a session
// opened by VerifyPIN, or else by asking for the PIN (the control's PIN dialog) at the first
// signature. Verifying and sealing envelopes need only the certificate; opening an envelope
// takes the key as signing does.
//  - Envelopes (envelope.h): EnvSeal seals the data's bytes (a text's ANSI bytes, or a byte
//    vector) and gives the Base64 of the DER envelope; EnvOpen takes that Base64 (or the DER
//    bytes) and gives the content as ANSI text. EnvSealFile writes the DER form, ExtSealFile the
//    streamed form; EnvOpenFile and ExtOpenFile open either. EnvAlg names the content cipher.
//  - Files are read a block at a time; a destination appears only once it is complete, and an
//    opened file is readable by its owner only. The file methods answer 0 when done and the
//    error code otherwise.
//  - Pkcs1SignFile / Pkcs1VerifyFile: the PKCS#1 signature (SM2: as Pkcs1Sign makes it) of the
//    file's bytes, digest by Pkcs1Alg.
//  - Pkcs7Sign with an SM2 key gives the signedData of the SM2 message syntax
//    (sm2_signed_data.h).
#include <functional>
#include <memory>
#include <string>

#include "byte_stream.h"
#include "certificate.h"
#include "envelope.h"
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"
#include "tokenstore/key_session.h"
#include "tokenstore/token_store.h"

namespace quenlida {

class CertObject final : public platform::com::server::DispatchObject<ICertObjectX> {
 public:
  // A new object (one reference, the caller's), bound to the present token that holds the
  // certificate, if any. Null when `cert` is empty or memory runs out.
  static ICertObjectX* make(Certificate cert);
  static ICertObjectX* make(Certificate cert, const tokenstore::StoredCertificate& stored);

  HRESULT Subject(BSTR* result) override;
  HRESULT ThumbprintSHA1(BSTR* result) override;
  HRESULT ThumbprintMD5(BSTR* result) override;
  HRESULT Reserved4() override { return platform::com::E_NOTIMPL; }
  HRESULT Content(BSTR* result) override;
  HRESULT SerialNumber(BSTR* result) override;
  HRESULT Issuer(BSTR* result) override;
  HRESULT Reserved8() override { return platform::com::E_NOTIMPL; }
  HRESULT SignatureAlgorithm(BSTR* result) override;
  HRESULT NotBeforeTimestamp(int32_t* result) override;
  HRESULT NotAfterTimestamp(int32_t* result) override;
  HRESULT NotBeforeSystemTime(BSTR* result) override;
  HRESULT NotAfterSystemTime(BSTR* result) override;
  HRESULT Reserved14() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved15() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved16() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved17() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved18() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved19() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved20() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved21() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved22() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved23() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved24() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved25() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved26() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved27() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved28() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved29() override { return platform::com::E_NOTIMPL; }
  HRESULT EnvAlg(BSTR alg) override;
  HRESULT Reserved31() override { return platform::com::E_NOTIMPL; }
  HRESULT Pkcs1Alg(BSTR alg) override;
  HRESULT LastErrorCode(int32_t* result) override { return error_.code(result); }
  HRESULT Reserved34() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorText(BSTR* result) override { return error_.text(result); }
  HRESULT Pkcs1VerifyDigest(VARIANT signature, VARIANT digest, int32_t* result) override;
  HRESULT Pkcs1VerifyFile(VARIANT signature, BSTR path, int32_t* result) override;
  HRESULT Reserved38() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved39() override { return platform::com::E_NOTIMPL; }
  HRESULT Pkcs7Alg(BSTR alg) override;
  HRESULT Pkcs1Sign(VARIANT data, BSTR* result) override;
  HRESULT Pkcs1SignUtf8(VARIANT data, BSTR* result) override;
  HRESULT Pkcs1SignFile(BSTR path, BSTR* result) override;
  HRESULT Reserved44() override { return platform::com::E_NOTIMPL; }
  HRESULT Pkcs1SignDigest(VARIANT digest, BSTR alg, BSTR* result) override;
  HRESULT Pkcs7Sign(VARIANT data, int32_t detach, BSTR* result) override;
  HRESULT Reserved47() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved48() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved49() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved50() override { return platform::com::E_NOTIMPL; }
  HRESULT Pkcs1Verify(VARIANT signature, VARIANT data, int32_t* result) override;
  HRESULT EnvSeal(VARIANT data, BSTR* result) override;
  HRESULT EnvOpen(VARIANT envelope, BSTR* result) override;
  HRESULT EnvSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  HRESULT EnvOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  HRESULT ExtSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  HRESULT ExtOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) override;
  HRESULT Pkcs1SignBase64(BSTR base64, BSTR* result) override;
  HRESULT Reserved59() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved60() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved61() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved62() override { return platform::com::E_NOTIMPL; }
  HRESULT VerifyPIN(BSTR pin, int32_t* result) override;
  HRESULT Reserved64() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved65() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved66() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved67() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved68() override { return platform::com::E_NOTIMPL; }
  HRESULT DeviceSN(BSTR* result) override;

 private:
  CertObject(Certificate cert, const tokenstore::StoredCertificate* stored);

  // Signs with the token's key: the signature's Base64, or an empty text with the error set.
  HRESULT sign(const std::function<bool(EVP_PKEY*, std::string*)>& make, BSTR* result);
  // Runs `use` with the token's private key, logging in first (asking for the PIN) when no
  // session is open. False with the error set when the key cannot be used.
  bool withKey(const std::function<bool(EVP_PKEY*)>& use);
  bool openSession(const std::string& pin, int32_t* result);
  HRESULT signDataAs(const VARIANT& data, bool utf8, BSTR* result);
  HRESULT verifyResult(bool valid, int32_t* result);
  // The signature argument of a verification: Base64 text or bytes; false with the error set.
  bool signatureBytes(const VARIANT& v, std::string* signature);
  HRESULT sealFile(BSTR srcFile, BSTR dstFile, EnvelopeForm form, int32_t* result);
  HRESULT openFile(BSTR srcFile, BSTR dstFile, int32_t* result);
  // A source file for an operation; false with the error set when it cannot be read.
  bool sourceFile(const FileSource& file, const std::string& path);

  Certificate cert_;
  bool onToken_ = false;
  tokenstore::StoredCertificate stored_;
  std::string pkcs1Alg_, pkcs7Alg_, envAlg_;
  std::unique_ptr<tokenstore::KeySession> session_;
  LastError error_;
};

}  // namespace quenlida
