#pragma once
// Igenreq: the token device object, over the tokens of the soft token store. Devices are named by
// their serial and must be plugged in; containers are those of a token's first application
// (enrolment.h says which values and forms the object takes: key-pair flag, key type, container
// names, certificates, the encryption key blob). What it gives:
//  - lists (GetAllDeviceSN, GetAllContainerName): the names joined by "|", in name order; a
//    token that is not there gives an empty text with kErrTokenAbsent, one without containers an
//    empty text and no error;
//  - GetDeviceInfo by type: 1 label, 2 manufacturer, 3 serial, 4 hardware version, 5 firmware
//    version, 6 vendor and product id ("096E:0309"), 7 the user PIN's tries left, 8 the
//    administrator PIN's tries left, 9 the tries a PIN has when all are left;
//  - GetCertDn: the subject (RFC 2253, certificate.h) of the signing certificate of the token's
//    first container that has one, else of its first encryption certificate;
//  - ExportPubKey: the Base64 of the key pair's DER SubjectPublicKeyInfo;
//  - ExportPKCS10 and ExportCFCAPKCS10: a request in the two forms of cert_request.h (Base64 of
//    the DER; PEM text), with the subject of `dn` (dn.h);
//  - ReadFile: a token file's content as text of the system code page.
// Status results are 1 for success and 0 for failure; counts are -1 on failure; failed texts are
// empty. The last error tells why (errors.h, token_errors.h).
//
// PINs: VerifyUserPin checks the user PIN (a wrong one uses up a try, the last locks it) and logs
// the token in (token_login.h); GenerateKeyPair, ExportPKCS10, ExportCFCAPKCS10, ImportSignCert,
// ImportEncCert, WriteFile, DeleteContainer and ReadFile of a private file need that login.
// ChangeAdminPass checks the administrator PIN the same way; UnlockUserPass gives the user PIN
// anew with all its tries, once the administrator PIN is accepted. A new PIN has 6 to 16
// characters. WriteFile's private flag: 0 a public file, any other value a private one.
#include <string>
#include <vector>

#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"
#include "tokenstore/containers.h"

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
  // The request of ExportPKCS10 and ExportCFCAPKCS10, DER; empty with the error set.
  std::string request(BSTR deviceSN, BSTR container, BSTR dn, int32_t signFlag);
  // The containers of a plugged-in token; false with the error set.
  bool containers(const std::string& serial, std::vector<tokenstore::ContainerState>* list);
  HRESULT status(bool ok, int32_t* result);

  LastError error_;
};

}  // namespace quenlida
