#pragma once
// IPkcs7VerifyX: the PKCS#7 verifier. Its operations are not served by this version of the control:
// each answers with kErrNotAvailable and a result that means failure (no object, no text, -1,
// false), never one that a caller could take for success.
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"

namespace quenlida {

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
  HRESULT unavailable();
  LastError error_;
};

}  // namespace quenlida
