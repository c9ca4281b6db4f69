#pragma once
// The NetONEX control's interfaces as the agent calls them. The control is outside software: the
// agent knows it only by its ProgIDs, these interface ids and method positions (the n-th method
// after IDispatch's seven; a property's get and put are two methods). Methods the agent never
// calls keep their place as UnusedN, so each method that is called sits in its vtable slot.
// A method's last pointer argument is its result.
#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"

namespace netonex_com {

using platform::com::BSTR;
using platform::com::guidLiteral;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::VARIANT;
using platform::com::VARIANT_BOOL;

inline constexpr const char* kCollectionProgId = "NetONEX.CertificateCollectionX.1";
// Only resolved: its class must be registered, but the agent never creates one.
inline constexpr const char* kCertificateProgId = "NetONEX.CertificateX.1";
inline constexpr const char* kMainProgId = "NetONEX.MainX.1";

#define NETONEX_UNUSED(n) virtual HRESULT Unused##n() = 0;

class INetonexCertificate : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{2997AF9D-1023-4300-A7C6-40F5B7EA0F16}");
  virtual HRESULT Subject(BSTR* result) = 0;         // 1
  virtual HRESULT ThumbprintSHA1(BSTR* result) = 0;  // 2
  NETONEX_UNUSED(3)
  NETONEX_UNUSED(4)
  virtual HRESULT Content(BSTR* result) = 0;       // 5
  virtual HRESULT SerialNumber(BSTR* result) = 0;  // 6
  virtual HRESULT Issuer(BSTR* result) = 0;        // 7
  NETONEX_UNUSED(8)
  NETONEX_UNUSED(9)
  NETONEX_UNUSED(10)
  NETONEX_UNUSED(11)
  virtual HRESULT NotBefore(BSTR* result) = 0;  // 12
  virtual HRESULT NotAfter(BSTR* result) = 0;   // 13
  NETONEX_UNUSED(14)
  NETONEX_UNUSED(15)
  NETONEX_UNUSED(16)
  NETONEX_UNUSED(17)
  NETONEX_UNUSED(18)
  NETONEX_UNUSED(19)
  NETONEX_UNUSED(20)
  virtual HRESULT put_Debug(int32_t value) = 0;  // 21
  NETONEX_UNUSED(22)
  virtual HRESULT put_Quiet(int32_t value) = 0;  // 23
  NETONEX_UNUSED(24)
  NETONEX_UNUSED(25)
  virtual HRESULT Pkcs1Sign(VARIANT data, BSTR* result) = 0;   // 26
  virtual HRESULT Pkcs1SignFile(BSTR path, BSTR* result) = 0;  // 27
  NETONEX_UNUSED(28)
  NETONEX_UNUSED(29)
  virtual HRESULT Pkcs7Sign(VARIANT data, int32_t flags, BSTR* result) = 0;  // 30
  NETONEX_UNUSED(31)
  NETONEX_UNUSED(32)
  virtual HRESULT Encrypt(VARIANT data, BSTR* result) = 0;                            // 33
  virtual HRESULT Decrypt(VARIANT data, BSTR* result) = 0;                            // 34
  virtual HRESULT Pkcs1Verify(VARIANT signature, VARIANT data, int32_t* result) = 0;  // 35
  virtual HRESULT EnvSeal(VARIANT data, BSTR* result) = 0;                            // 36
  virtual HRESULT EnvOpen(VARIANT envelope, BSTR* result) = 0;                        // 37
  virtual HRESULT EnvSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;       // 38
  virtual HRESULT EnvOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;       // 39
  NETONEX_UNUSED(40)
  NETONEX_UNUSED(41)
  NETONEX_UNUSED(42)
  NETONEX_UNUSED(43)
  NETONEX_UNUSED(44)
  NETONEX_UNUSED(45)
  NETONEX_UNUSED(46)
  NETONEX_UNUSED(47)
  NETONEX_UNUSED(48)
  NETONEX_UNUSED(49)
  NETONEX_UNUSED(50)
  virtual HRESULT LastErrorCode(int32_t* result) = 0;  // 51
  NETONEX_UNUSED(52)
  virtual HRESULT LastErrorText(BSTR* result) = 0;  // 53
  NETONEX_UNUSED(54)
  virtual HRESULT Pkcs1VerifyFile(VARIANT signature, BSTR path, int32_t* result) = 0;  // 55
  NETONEX_UNUSED(56)
  NETONEX_UNUSED(57)
  NETONEX_UNUSED(58)
  NETONEX_UNUSED(59)
  NETONEX_UNUSED(60)
  NETONEX_UNUSED(61)
  NETONEX_UNUSED(62)
  virtual HRESULT ExtensionText(BSTR oid, int32_t flags, BSTR* result) = 0;  // 63

 protected:
  ~INetonexCertificate() = default;
};

class INetonexCollection : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{D227AF46-4149-42BF-9036-81CE7C305C33}");
  NETONEX_UNUSED(1)
  virtual HRESULT put_Debug(int32_t value) = 0;  // 2
  NETONEX_UNUSED(3)
  virtual HRESULT put_Quiet(int32_t value) = 0;  // 4
  NETONEX_UNUSED(5)
  virtual HRESULT put_Selection(int32_t value) = 0;  // 6
  NETONEX_UNUSED(7)
  NETONEX_UNUSED(8)
  NETONEX_UNUSED(9)
  NETONEX_UNUSED(10)
  NETONEX_UNUSED(11)
  virtual HRESULT Find(BSTR text, INetonexCertificate** result) = 0;          // 12
  virtual HRESULT GetAt(int32_t index, INetonexCertificate** result) = 0;     // 13
  virtual HRESULT SelectCertificateDialog(INetonexCertificate** result) = 0;  // 14
  NETONEX_UNUSED(15)
  NETONEX_UNUSED(16)
  NETONEX_UNUSED(17)
  virtual HRESULT CreateFromText(BSTR certificate, INetonexCertificate** result) = 0;  // 18
  NETONEX_UNUSED(19)
  NETONEX_UNUSED(20)
  NETONEX_UNUSED(21)
  NETONEX_UNUSED(22)
  virtual HRESULT Load(int32_t* result) = 0;  // 23

 protected:
  ~INetonexCollection() = default;
};

class INetonexToken : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{256D553D-5551-4BCD-B0DD-AB14CA7220B0}");
  virtual HRESULT Name(BSTR* result) = 0;  // 1
  NETONEX_UNUSED(2)
  virtual HRESULT Manufacturer(BSTR* result) = 0;     // 3
  virtual HRESULT SerialNumber(BSTR* result) = 0;     // 4
  virtual HRESULT HWVersion(BSTR* result) = 0;        // 5
  virtual HRESULT FirmwareVersion(BSTR* result) = 0;  // 6
  NETONEX_UNUSED(7)
  virtual HRESULT ProviderModuleName(BSTR* result) = 0;  // 8

 protected:
  ~INetonexToken() = default;
};

class INetonexSkf : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{A3BCB560-6B13-46AE-96AF-BA32A7D010A6}");
  NETONEX_UNUSED(1)
  NETONEX_UNUSED(2)
  NETONEX_UNUSED(3)
  NETONEX_UNUSED(4)
  virtual HRESULT FirstToken(INetonexToken** result) = 0;  // 5
  NETONEX_UNUSED(6)
  NETONEX_UNUSED(7)
  NETONEX_UNUSED(8)
  NETONEX_UNUSED(9)
  NETONEX_UNUSED(10)
  virtual HRESULT LastErrorCode(int32_t* result) = 0;  // 11
  NETONEX_UNUSED(12)
  virtual HRESULT LastErrorText(BSTR* result) = 0;  // 13

 protected:
  ~INetonexSkf() = default;
};

class INetonexPkcs7Verifier : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{2B46D886-BEE7-498E-8592-7915E382AA56}");
  NETONEX_UNUSED(1)
  NETONEX_UNUSED(2)
  NETONEX_UNUSED(3)
  NETONEX_UNUSED(4)
  virtual HRESULT Verify(int32_t* result) = 0;  // 5
  NETONEX_UNUSED(6)
  virtual HRESULT put_SignedContent(VARIANT content) = 0;  // 7
  NETONEX_UNUSED(8)
  virtual HRESULT Load(VARIANT signature, VARIANT_BOOL* result) = 0;  // 9
  NETONEX_UNUSED(10)
  virtual HRESULT put_Debug(int32_t value) = 0;  // 11
  NETONEX_UNUSED(12)
  NETONEX_UNUSED(13)
  NETONEX_UNUSED(14)
  virtual HRESULT LastErrorCode(int32_t* result) = 0;  // 15
  NETONEX_UNUSED(16)
  virtual HRESULT LastErrorText(BSTR* result) = 0;  // 17

 protected:
  ~INetonexPkcs7Verifier() = default;
};

class INetonexCipher : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{E1A56239-F226-494F-BD2C-C5673D365B1A}");
  NETONEX_UNUSED(1)
  NETONEX_UNUSED(2)
  NETONEX_UNUSED(3)
  NETONEX_UNUSED(4)
  NETONEX_UNUSED(5)
  virtual HRESULT get_Key(VARIANT* result) = 0;  // 6
  virtual HRESULT put_Key(VARIANT key) = 0;      // 7
  NETONEX_UNUSED(8)
  virtual HRESULT put_Iv(VARIANT iv) = 0;  // 9
  NETONEX_UNUSED(10)
  NETONEX_UNUSED(11)
  virtual HRESULT EncryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;  // 12
  virtual HRESULT DecryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;  // 13
  NETONEX_UNUSED(14)
  NETONEX_UNUSED(15)
  virtual HRESULT put_Debug(int32_t value) = 0;  // 16
  NETONEX_UNUSED(17)
  virtual HRESULT put_Quiet(int32_t value) = 0;  // 18
  NETONEX_UNUSED(19)
  NETONEX_UNUSED(20)
  NETONEX_UNUSED(21)
  virtual HRESULT LastErrorText(BSTR* result) = 0;  // 22

 protected:
  ~INetonexCipher() = default;
};

class INetonexConvert : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{CFF4FDFB-C0FA-4B60-B220-358DF8717936}");
  NETONEX_UNUSED(1)
  NETONEX_UNUSED(2)
  NETONEX_UNUSED(3)
  NETONEX_UNUSED(4)
  virtual HRESULT KeyToText(VARIANT key, BSTR* result) = 0;  // 5
  NETONEX_UNUSED(6)
  NETONEX_UNUSED(7)
  virtual HRESULT TextToKey(BSTR text, VARIANT* result) = 0;  // 8

 protected:
  ~INetonexConvert() = default;
};

class INetonexMain : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{DAF5369C-D26A-45A4-89E9-814AB706F6E4}");
  virtual HRESULT Convert(INetonexConvert** result) = 0;  // 1
  NETONEX_UNUSED(2)
  virtual HRESULT Collection(INetonexCollection** result) = 0;  // 3
  NETONEX_UNUSED(4)
  NETONEX_UNUSED(5)
  NETONEX_UNUSED(6)
  NETONEX_UNUSED(7)
  NETONEX_UNUSED(8)
  NETONEX_UNUSED(9)
  NETONEX_UNUSED(10)
  NETONEX_UNUSED(11)
  NETONEX_UNUSED(12)
  NETONEX_UNUSED(13)
  NETONEX_UNUSED(14)
  NETONEX_UNUSED(15)
  NETONEX_UNUSED(16)
  virtual HRESULT Skf(INetonexSkf** result) = 0;                      // 17
  virtual HRESULT Pkcs7Verifier(INetonexPkcs7Verifier** result) = 0;  // 18
  virtual HRESULT Cipher(INetonexCipher** result) = 0;                // 19

 protected:
  ~INetonexMain() = default;
};

#undef NETONEX_UNUSED

}  // namespace netonex_com
