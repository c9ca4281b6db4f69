#pragma once
// INetonexCollection: the certificates of the plugged-in tokens of the soft token store.
//  - Load reads them afresh and keeps those the selection value lets through (interfaces.h).
//  - GetAt and SelectCertificateDialog choose among the loaded certificates (loading first when
//    Load was not called); a cancelled dialog gives no object and code 0.
//  - Find looks among every plugged-in token's certificates, whatever the selection.
//  - CreateFromText takes any certificate; it uses a private key only when a plugged-in token
//    holds it.
// The certificate objects it hands out start with the collection's debug and quiet flags.
#include <string>
#include <vector>

#include "certificate.h"
#include "object_base.h"
#include "tokenstore/token_store.h"

namespace netonex {

class CollectionObject final : public NetonexObject<INetonexCollection> {
 public:
  CollectionObject() = default;
  explicit CollectionObject(const Flags& flags) : NetonexObject(flags) {}

  HRESULT get_Debug(int32_t* result) override;
  HRESULT put_Debug(int32_t value) override;
  HRESULT get_Quiet(int32_t* result) override;
  HRESULT put_Quiet(int32_t value) override;
  HRESULT get_Selection(int32_t* result) override;
  HRESULT put_Selection(int32_t value) override;
  NETONEX_RESERVED(7)
  NETONEX_RESERVED(8)
  NETONEX_RESERVED(9)
  NETONEX_RESERVED(10)
  NETONEX_RESERVED(11)
  HRESULT Find(BSTR text, INetonexCertificate** result) override;
  HRESULT GetAt(int32_t index, INetonexCertificate** result) override;
  HRESULT SelectCertificateDialog(INetonexCertificate** result) override;
  NETONEX_RESERVED(15)
  NETONEX_RESERVED(16)
  NETONEX_RESERVED(17)
  HRESULT CreateFromText(BSTR certificate, INetonexCertificate** result) override;
  NETONEX_RESERVED(19)
  NETONEX_RESERVED(20)
  NETONEX_RESERVED(21)
  NETONEX_RESERVED(22)
  HRESULT Load(int32_t* result) override;
  HRESULT LastErrorCode(int32_t* result) override { return lastCode(24, result); }
  HRESULT LastErrorText(BSTR* result) override { return lastText(25, result); }

 private:
  struct Entry {
    tokenstore::StoredCertificate stored;
    Certificate cert;
  };
  static std::vector<Entry> presentEntries();
  bool passes(const Entry& e) const;
  void load();
  HRESULT give(const Entry& e, INetonexCertificate** result);

  int32_t selection_ = 0;
  bool loaded_ = false;
  std::vector<Entry> entries_;
};

}  // namespace netonex
