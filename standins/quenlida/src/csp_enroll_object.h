#pragma once
// ICSPEnrollX: the CSP enrolment object, over the tokens of the soft token store. The token name
// picks a plugged-in token: by its serial, else its label, else its manufacturer (the provider of
// the vendor's tokens; the first such token by serial). The container name picks a container of
// the token's first application (enrolment.h says which names, values and forms the object
// takes). Each main call but KeyExists first checks the user PIN that was set (a wrong one uses
// up a try), which also logs the token in (token_login.h). Its result is 0 on success, else the
// control's error code, which LastErrorCode gives too.
//
//  - GenerateKeyPair(keyType, keyBits): a new signing key pair for the container (made when
//    missing): keyType 1 RSA (keyBits 2048, or 0 for it) or 2 SM2 (keyBits 256, or 0).
//  - GenerateCSR(data): a request for the container's signing key pair with the subject `data`
//    (dn.h); Request then gives it as the Base64 of its DER (cert_request.h).
//  - GenerateP10(xml): the same, described by an XML document (UTF-8) whose root element holds a
//    Subject (or DN) element with the subject and, optionally, a KeyPair element "sign" (the
//    default) or "enc" naming the key pair:
//        <P10Request><Subject>CN=张三,O=Velmora
//        Test,C=CN</Subject><KeyPair>sign</KeyPair></P10Request>
//  - InstallCert(certa, ekeyblob, certe): the signing certificate `certa`, and the encryption
//    certificate `certe` with its key pair sealed in the key blob `ekeyblob`; `certe` without a
//    blob is for the encryption key pair on the token, and both may be left out.
//  - RenewCertificate(certa, certe): new certificates for the key pairs that are there; either
//    may be left out.
//  - KeyExists(signFlag): whether the container has the signing (1) or encryption (0) key pair.
// The properties (TokenName, ContainerName, UserPIN) belong to the object and last as long as
// it does.
#include <string>

#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"
#include "secret_text.h"
#include "tokenstore/token_store.h"

namespace quenlida {

class CspEnrollObject final : public platform::com::server::DispatchObject<ICSPEnrollX> {
 public:
  HRESULT GenerateKeyPair(int32_t keyType, int32_t keyBits, int32_t* result) override;
  HRESULT InstallCert(BSTR certa, BSTR ekeyblob, BSTR certe, int32_t* result) override;
  HRESULT RenewCertificate(BSTR certa, BSTR certe, int32_t* result) override;
  HRESULT Reserved4() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved5() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved6() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved7() override { return platform::com::E_NOTIMPL; }
  HRESULT KeyExists(int32_t signFlag, VARIANT_BOOL* result) override;
  HRESULT GenerateCSR(BSTR data, int32_t* result) override;
  HRESULT GenerateP10(BSTR xml, int32_t* result) override;
  HRESULT Reserved11() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved12() override { return platform::com::E_NOTIMPL; }
  HRESULT UserPIN(BSTR pin) override;
  HRESULT Reserved14() override { return platform::com::E_NOTIMPL; }
  HRESULT TokenName(BSTR name) override;
  HRESULT Reserved16() override { return platform::com::E_NOTIMPL; }
  HRESULT ContainerName(BSTR name) override;
  HRESULT Reserved18() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved19() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorCode(int32_t* result) override { return error_.code(result); }
  HRESULT Reserved21() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorText(BSTR* result) override { return error_.text(result); }
  HRESULT Request(BSTR* result) override;

 private:
  // The serial of the token that the token name picks; empty with the error set.
  std::string token();
  // The token and a reference to the container's key pair of `usage`, the user PIN checked when
  // `login`; false with the error set.
  bool reach(tokenstore::Usage usage, bool login, tokenstore::KeyRef* ref);
  // A request for the container's key pair: kept for Request.
  HRESULT request(const std::string& dn, tokenstore::Usage usage, int32_t* result);
  HRESULT outcome(bool ok, int32_t* result);

  std::string tokenName_, containerName_;
  SecretText pin_;
  std::string request_;  // Base64 of the DER
  LastError error_;
};

}  // namespace quenlida
