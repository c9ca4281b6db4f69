#pragma once
// ICertCollectionX: the certificates of the present tokens of the soft token store.
//  - Load reads them afresh and keeps those that pass the filters set before: KeyUsage (32 the
//    signing certificates, 16 the encryption ones, both bits both, 0 no filter; a value with
//    neither bit matches nothing), SubjectContains and IssuerContains (parts of the names as
//    Subject and Issuer give them, ASCII letters in either case).
//  - GetAt and SelectCertificateDialog choose among the loaded certificates (loading first when
//    Load was not called); a cancelled dialog gives no object and code 0.
//  - FindByFinger looks among every present token's certificates, whatever the filters: a
//    thumbprint names one certificate. Letter case, blanks and colons in it do not matter.
//  - CreateFromBase64 takes any certificate; it signs only when a present token holds its key.
//  - CryptoInterface is kept, but every selector reads the same tokens: the store is this
//    machine's only source of certificates.
#include <string>
#include <vector>

#include "certificate.h"
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"
#include "tokenstore/token_store.h"

namespace quenlida {

class CertCollectionObject final : public platform::com::server::DispatchObject<ICertCollectionX> {
 public:
  HRESULT Reserved1() override { return platform::com::E_NOTIMPL; }
  HRESULT KeyUsage(int32_t usage) override;
  HRESULT Reserved3() override { return platform::com::E_NOTIMPL; }
  HRESULT SubjectContains(BSTR text) override;
  HRESULT Reserved5() override { return platform::com::E_NOTIMPL; }
  HRESULT IssuerContains(BSTR text) override;
  HRESULT Reserved7() override { return platform::com::E_NOTIMPL; }
  HRESULT FindByFinger(BSTR thumbprint, ICertObjectX** result) override;
  HRESULT GetAt(int32_t index, ICertObjectX** result) override;
  HRESULT SelectCertificateDialog(ICertObjectX** result) override;
  HRESULT CreateFromBase64(BSTR base64, ICertObjectX** result) override;
  HRESULT Reserved12() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved13() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved14() override { return platform::com::E_NOTIMPL; }
  HRESULT CryptoInterface(int32_t selector) override;
  HRESULT Load(int32_t* result) override;
  HRESULT LastErrorCode(int32_t* result) override { return error_.code(result); }
  HRESULT Reserved18() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorText(BSTR* result) override { return error_.text(result); }

 private:
  struct Entry {
    tokenstore::StoredCertificate stored;
    Certificate cert;
  };
  static std::vector<Entry> presentEntries();
  bool passes(const Entry& e) const;
  void loadIfNeeded();
  HRESULT give(const Entry& e, ICertObjectX** result);

  int32_t keyUsage_ = 0;
  std::string subjectContains_, issuerContains_;
  int32_t cryptoInterface_ = 0;
  bool loaded_ = false;
  std::vector<Entry> entries_;
  LastError error_;
};

}  // namespace quenlida
