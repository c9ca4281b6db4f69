#pragma once
// Igenreq: the token device object. Its operations are not served by this version of the control:
// each answers with kErrNotAvailable and a result that means failure (no object, no text, -1,
// false), never one that a caller could take for success.
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"

namespace quenlida {

class GenreqObject final : public platform::com::server::DispatchObject<Igenreq> {
 public:
  HRESULT Reserved1() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved2() override { return platform::com::E_NOTIMPL; }
  HRESULT Reserved3() override { return platform::com::E_NOTIMPL; }
  HRESULT LastErrorText(BSTR* result) override { return error_.text(result); }
  HRESULT GetCertDn(BSTR deviceSN, BSTR* result) override;
  HRESULT ChangeAdminPass(BSTR deviceSN, BSTR oldPin, BSTR newPin, int32_t* result) override;
  HRESULT UnlockUserPass(BSTR deviceSN, BSTR adminPin, BSTR newUserPin, int32_t* result) override;
  HRESULT GetAllDeviceSN(BSTR* result) override;
  HRESULT GetDeviceInfo(BSTR deviceSN, int32_t infoType, BSTR* result) override;
  HRESULT GenerateKeyPair(BSTR deviceSN, BSTR container, int32_t keyType, int32_t signFlag,
                          int32_t* result) override;
  HRESULT ExportPubKey(BSTR deviceSN, BSTR container, int32_t signFlag, BSTR* result) override;
  HRESULT ExportPKCS10(BSTR deviceSN, BSTR container, BSTR dn, int32_t signFlag,
                       BSTR* result) override;
  HRESULT ImportSignCert(BSTR deviceSN, BSTR container, BSTR cert, int32_t* result) override;
  HRESULT ImportEncCert(BSTR deviceSN, BSTR container, BSTR cert, BSTR keyCipher,
                        int32_t* result) override;
  HRESULT ReadFile(BSTR deviceSN, BSTR fileName, BSTR* result) override;
  HRESULT WriteFile(BSTR deviceSN, BSTR fileName, BSTR content, int32_t isPrivate,
                    int32_t* result) override;
  HRESULT GetContainerCount(BSTR deviceSN, int32_t* result) override;
  HRESULT GetAllContainerName(BSTR deviceSN, BSTR* result) override;
  HRESULT IsContainerExist(BSTR deviceSN, BSTR container, int32_t* result) override;
  HRESULT DeleteContainer(BSTR deviceSN, BSTR container, int32_t* result) override;
  HRESULT LastErrorCode(int32_t* result) override { return error_.code(result); }
  HRESULT VerifyUserPin(BSTR deviceSN, BSTR pin, int32_t* result) override;
  HRESULT GetDeviceCount(int32_t* result) override;
  HRESULT ExportCFCAPKCS10(BSTR deviceSN, BSTR container, BSTR dn, int32_t signFlag,
                           BSTR* result) override;

 private:
  HRESULT unavailable();
  LastError error_;
};

}  // namespace quenlida
