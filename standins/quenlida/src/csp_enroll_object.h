#pragma once
// ICSPEnrollX: the CSP enrolment object. Its operations are not served by this version of the
// control: each answers with kErrNotAvailable and a result that means failure (no object, no text,
// -1, false), never one that a caller could take for success.
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"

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
  HRESULT unavailable();
  LastError error_;
};

}  // namespace quenlida
