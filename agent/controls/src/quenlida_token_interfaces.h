#pragma once
// The Quenlida control's token object and CSP enrolment object as the agent calls them, in the
// same form as quenlida_interfaces.h: class ids, interface ids and the methods' positions after
// IDispatch's seven; a method's last pointer argument is its result.
#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"

namespace quenlida_com {

using platform::com::BSTR;
using platform::com::guidLiteral;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::VARIANT_BOOL;

inline constexpr const char* kGenreqClsid = "{44cd5091-c022-4b9b-9f47-9e4c182b4459}";
inline constexpr const char* kCspEnrollClsid = "{ce4c6d45-8717-4f12-a26a-225c1f997cef}";

class Igenreq : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{1D810EBD-446A-4AE1-8BD7-F9226EF648BC}");
  static constexpr const char* kClsid = kGenreqClsid;
  virtual HRESULT Unused1() = 0;                                                          // 1
  virtual HRESULT Unused2() = 0;                                                          // 2
  virtual HRESULT Unused3() = 0;                                                          // 3
  virtual HRESULT LastErrorText(BSTR* result) = 0;                                        // 4
  virtual HRESULT GetCertDn(BSTR deviceSN, BSTR* result) = 0;                             // 5
  virtual HRESULT ChangeAdminPass(BSTR deviceSN, BSTR oldPass, BSTR newPass,              //
                                  int32_t* result) = 0;                                   // 6
  virtual HRESULT UnlockUserPass(BSTR deviceSN, BSTR adminPass, BSTR newUserPass,         //
                                 int32_t* result) = 0;                                    // 7
  virtual HRESULT GetAllDeviceSN(BSTR* result) = 0;                                       // 8
  virtual HRESULT GetDeviceInfo(BSTR deviceSN, int32_t type, BSTR* result) = 0;           // 9
  virtual HRESULT GenerateKeyPair(BSTR deviceSN, BSTR container, int32_t keyType,         //
                                  int32_t sign, int32_t* result) = 0;                     // 10
  virtual HRESULT ExportPubKey(BSTR deviceSN, BSTR container, int32_t sign,               //
                               BSTR* result) = 0;                                         // 11
  virtual HRESULT ExportPKCS10(BSTR deviceSN, BSTR container, BSTR dn, int32_t sign,      //
                               BSTR* result) = 0;                                         // 12
  virtual HRESULT ImportSignCert(BSTR deviceSN, BSTR container, BSTR cert,                //
                                 int32_t* result) = 0;                                    // 13
  virtual HRESULT ImportEncCert(BSTR deviceSN, BSTR container, BSTR cert,                 //
                                BSTR priKeyCipher, int32_t* result) = 0;                  // 14
  virtual HRESULT ReadFile(BSTR deviceSN, BSTR fileName, BSTR* result) = 0;               // 15
  virtual HRESULT WriteFile(BSTR deviceSN, BSTR fileName, BSTR content,                   //
                            int32_t isPrivate, int32_t* result) = 0;                      // 16
  virtual HRESULT GetContainerCount(BSTR deviceSN, int32_t* result) = 0;                  // 17
  virtual HRESULT GetAllContainerName(BSTR deviceSN, BSTR* result) = 0;                   // 18
  virtual HRESULT IsContainerExist(BSTR deviceSN, BSTR container, int32_t* result) = 0;   // 19
  virtual HRESULT DeleteContainer(BSTR deviceSN, BSTR container, int32_t* result) = 0;    // 20
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                                     // 21
  virtual HRESULT VerifyUserPin(BSTR deviceSN, BSTR userPin, int32_t* result) = 0;        // 22
  virtual HRESULT GetDeviceCount(int32_t* result) = 0;                                    // 23
  virtual HRESULT ExportCFCAPKCS10(BSTR deviceSN, BSTR container, BSTR dn, int32_t sign,  //
                                   BSTR* result) = 0;                                     // 24

 protected:
  ~Igenreq() = default;
};

class ICSPEnrollX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{AD455309-71A7-4A47-86D0-EC3F191F7323}");
  static constexpr const char* kClsid = kCspEnrollClsid;
  virtual HRESULT GenerateKeyPair(int32_t keyType, int32_t keyBits, int32_t* result) = 0;   // 1
  virtual HRESULT InstallCert(BSTR certa, BSTR ekeyblob, BSTR certe, int32_t* result) = 0;  // 2
  virtual HRESULT RenewCertificate(BSTR certa, BSTR certe, int32_t* result) = 0;            // 3
  virtual HRESULT Unused4() = 0;                                                            // 4
  virtual HRESULT Unused5() = 0;                                                            // 5
  virtual HRESULT Unused6() = 0;                                                            // 6
  virtual HRESULT Unused7() = 0;                                                            // 7
  virtual HRESULT KeyExists(int32_t signFlag, VARIANT_BOOL* result) = 0;                    // 8
  virtual HRESULT GenerateCSR(BSTR data, int32_t* result) = 0;                              // 9
  virtual HRESULT GenerateP10(BSTR xml, int32_t* result) = 0;                               // 10
  virtual HRESULT Unused11() = 0;                                                           // 11
  virtual HRESULT Unused12() = 0;                                                           // 12
  virtual HRESULT UserPIN(BSTR pin) = 0;                                                    // 13
  virtual HRESULT Unused14() = 0;                                                           // 14
  virtual HRESULT TokenName(BSTR name) = 0;                                                 // 15
  virtual HRESULT Unused16() = 0;                                                           // 16
  virtual HRESULT ContainerName(BSTR name) = 0;                                             // 17
  virtual HRESULT Unused18() = 0;                                                           // 18
  virtual HRESULT Unused19() = 0;                                                           // 19
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                                       // 20
  virtual HRESULT Unused21() = 0;                                                           // 21
  virtual HRESULT LastErrorText(BSTR* result) = 0;                                          // 22
  virtual HRESULT Request(BSTR* result) = 0;                                                // 23

 protected:
  ~ICSPEnrollX() = default;
};

}  // namespace quenlida_com
