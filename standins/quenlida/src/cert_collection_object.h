#pragma once
// ICertCollectionX: the certificate collection. Its operations are not served by this version of
// the control: each answers with kErrNotAvailable and a result that means failure (no object, no
// text, -1, false), never one that a caller could take for success.
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"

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
  HRESULT unavailable();
  LastError error_;
};

}  // namespace quenlida
