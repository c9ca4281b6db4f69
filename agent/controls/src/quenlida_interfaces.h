#pragma once
// The Quenlida control's interfaces as the agent calls them. The control is outside software: the
// agent knows it only by these class ids, interface ids and method positions (the n-th method
// after IDispatch's seven). Methods the agent never calls keep their place as UnusedN, so each
// method that is called sits in its vtable slot. A method's last pointer argument is its result.
#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"

namespace quenlida_com {

using platform::com::BSTR;
using platform::com::guidLiteral;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::VARIANT;
using platform::com::VARIANT_BOOL;

// The class ids in the form they are handed to CLSIDFromString.
inline constexpr const char* kCertCollectionClsid = "{920FDA6B-BA6D-4171-897A-1C44D6E180FA}";
inline constexpr const char* kPkcs7VerifyClsid = "{F5868AA5-78EF-4801-A56D-4A039643237C}";
inline constexpr const char* kBase64Clsid = "{4277ADA8-79DD-4D5E-8C49-16D9C548C1E1}";
inline constexpr const char* kHashClsid = "{790D5322-FEE3-4DE5-9CFA-16E8D88C690F}";
inline constexpr const char* kSymCryptClsid = "{83F418C4-387F-4E7D-AE69-09764ECBAEA1}";
inline constexpr const char* kFileClsid = "{47dec7ec-607e-4cfe-bf51-9bb417ce43f9}";

class ICertObjectX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{1A7F504B-FCF3-496E-93AC-A1B0AC8E13CE}");
  virtual HRESULT Subject(BSTR* result) = 0;                // 1
  virtual HRESULT ThumbprintSHA1(BSTR* result) = 0;         // 2
  virtual HRESULT ThumbprintMD5(BSTR* result) = 0;          // 3
  virtual HRESULT Unused4() = 0;                            // 4
  virtual HRESULT Content(BSTR* result) = 0;                // 5
  virtual HRESULT SerialNumber(BSTR* result) = 0;           // 6
  virtual HRESULT Issuer(BSTR* result) = 0;                 // 7
  virtual HRESULT Unused8() = 0;                            // 8
  virtual HRESULT SignatureAlgorithm(BSTR* result) = 0;     // 9
  virtual HRESULT NotBeforeTimestamp(int32_t* result) = 0;  // 10
  virtual HRESULT NotAfterTimestamp(int32_t* result) = 0;   // 11
  virtual HRESULT NotBeforeSystemTime(BSTR* result) = 0;    // 12
  virtual HRESULT NotAfterSystemTime(BSTR* result) = 0;     // 13
  virtual HRESULT Unused14() = 0;                           // 14
  virtual HRESULT Unused15() = 0;                           // 15
  virtual HRESULT Unused16() = 0;                           // 16
  virtual HRESULT Unused17() = 0;                           // 17
  virtual HRESULT Unused18() = 0;                           // 18
  virtual HRESULT Unused19() = 0;                           // 19
  virtual HRESULT Unused20() = 0;                           // 20
  virtual HRESULT Unused21() = 0;                           // 21
  virtual HRESULT Unused22() = 0;                           // 22
  virtual HRESULT Unused23() = 0;                           // 23
  virtual HRESULT Unused24() = 0;                           // 24
  virtual HRESULT Unused25() = 0;                           // 25
  virtual HRESULT Unused26() = 0;                           // 26
  virtual HRESULT Unused27() = 0;                           // 27
  virtual HRESULT Unused28() = 0;                           // 28
  virtual HRESULT Unused29() = 0;                           // 29
  virtual HRESULT EnvAlg(BSTR alg) = 0;                     // 30
  virtual HRESULT Unused31() = 0;                           // 31
  virtual HRESULT Pkcs1Alg(BSTR alg) = 0;                   // 32
  virtual HRESULT LastErrorCode(int32_t* result) = 0;       // 33
  virtual HRESULT Unused34() = 0;                           // 34
  virtual HRESULT LastErrorText(BSTR* result) = 0;          // 35
  virtual HRESULT Pkcs1VerifyDigest(VARIANT signature, VARIANT digest,
                                    int32_t* result) = 0;                              // 36
  virtual HRESULT Pkcs1VerifyFile(VARIANT signature, BSTR path, int32_t* result) = 0;  // 37
  virtual HRESULT Unused38() = 0;                                                      // 38
  virtual HRESULT Unused39() = 0;                                                      // 39
  virtual HRESULT Pkcs7Alg(BSTR alg) = 0;                                              // 40
  virtual HRESULT Pkcs1Sign(VARIANT data, BSTR* result) = 0;                           // 41
  virtual HRESULT Pkcs1SignUtf8(VARIANT data, BSTR* result) = 0;                       // 42
  virtual HRESULT Pkcs1SignFile(BSTR path, BSTR* result) = 0;                          // 43
  virtual HRESULT Unused44() = 0;                                                      // 44
  virtual HRESULT Pkcs1SignDigest(VARIANT digest, BSTR alg, BSTR* result) = 0;         // 45
  virtual HRESULT Pkcs7Sign(VARIANT data, int32_t detach, BSTR* result) = 0;           // 46
  virtual HRESULT Unused47() = 0;                                                      // 47
  virtual HRESULT Unused48() = 0;                                                      // 48
  virtual HRESULT Unused49() = 0;                                                      // 49
  virtual HRESULT Unused50() = 0;                                                      // 50
  virtual HRESULT Pkcs1Verify(VARIANT signature, VARIANT data, int32_t* result) = 0;   // 51
  virtual HRESULT EnvSeal(VARIANT data, BSTR* result) = 0;                             // 52
  virtual HRESULT EnvOpen(VARIANT envelope, BSTR* result) = 0;                         // 53
  virtual HRESULT EnvSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;        // 54
  virtual HRESULT EnvOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;        // 55
  virtual HRESULT ExtSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;        // 56
  virtual HRESULT ExtOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;        // 57
  virtual HRESULT Pkcs1SignBase64(BSTR base64, BSTR* result) = 0;                      // 58
  virtual HRESULT Unused59() = 0;                                                      // 59
  virtual HRESULT Unused60() = 0;                                                      // 60
  virtual HRESULT Unused61() = 0;                                                      // 61
  virtual HRESULT Unused62() = 0;                                                      // 62
  virtual HRESULT VerifyPIN(BSTR pin, int32_t* result) = 0;                            // 63
  virtual HRESULT Unused64() = 0;                                                      // 64
  virtual HRESULT Unused65() = 0;                                                      // 65
  virtual HRESULT Unused66() = 0;                                                      // 66
  virtual HRESULT Unused67() = 0;                                                      // 67
  virtual HRESULT Unused68() = 0;                                                      // 68
  virtual HRESULT DeviceSN(BSTR* result) = 0;                                          // 69

 protected:
  ~ICertObjectX() = default;
};

class ICertCollectionX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{74191BDB-BDDE-4BB3-B4A1-B08FE3B0BB32}");
  static constexpr const char* kClsid = kCertCollectionClsid;
  virtual HRESULT Unused1() = 0;                                             // 1
  virtual HRESULT KeyUsage(int32_t usage) = 0;                               // 2
  virtual HRESULT Unused3() = 0;                                             // 3
  virtual HRESULT SubjectContains(BSTR text) = 0;                            // 4
  virtual HRESULT Unused5() = 0;                                             // 5
  virtual HRESULT IssuerContains(BSTR text) = 0;                             // 6
  virtual HRESULT Unused7() = 0;                                             // 7
  virtual HRESULT FindByFinger(BSTR thumbprint, ICertObjectX** result) = 0;  // 8
  virtual HRESULT GetAt(int32_t index, ICertObjectX** result) = 0;           // 9
  virtual HRESULT SelectCertificateDialog(ICertObjectX** result) = 0;        // 10
  virtual HRESULT CreateFromBase64(BSTR base64, ICertObjectX** result) = 0;  // 11
  virtual HRESULT Unused12() = 0;                                            // 12
  virtual HRESULT Unused13() = 0;                                            // 13
  virtual HRESULT Unused14() = 0;                                            // 14
  virtual HRESULT CryptoInterface(int32_t selector) = 0;                     // 15
  virtual HRESULT Load(int32_t* result) = 0;                                 // 16
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                        // 17
  virtual HRESULT Unused18() = 0;                                            // 18
  virtual HRESULT LastErrorText(BSTR* result) = 0;                           // 19

 protected:
  ~ICertCollectionX() = default;
};

class IPkcs7VerifyX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{03682CC9-4BE2-4575-ACA9-63506B0725A5}");
  static constexpr const char* kClsid = kPkcs7VerifyClsid;
  virtual HRESULT Unused1() = 0;                                                 // 1
  virtual HRESULT Unused2() = 0;                                                 // 2
  virtual HRESULT SignedContentBase64(BSTR* result) = 0;                         // 3
  virtual HRESULT Unused4() = 0;                                                 // 4
  virtual HRESULT Verify(int32_t* result) = 0;                                   // 5
  virtual HRESULT SignedContent(BSTR* result) = 0;                               // 6
  virtual HRESULT DetachedData(BSTR data) = 0;                                   // 7
  virtual HRESULT Unused8() = 0;                                                 // 8
  virtual HRESULT Unused9() = 0;                                                 // 9
  virtual HRESULT SignerCert(int32_t index, ICertObjectX** result) = 0;          // 10
  virtual HRESULT LoadSignedData(VARIANT signedData, VARIANT_BOOL* result) = 0;  // 11
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                            // 12
  virtual HRESULT Unused13() = 0;                                                // 13
  virtual HRESULT LastErrorText(BSTR* result) = 0;                               // 14

 protected:
  ~IPkcs7VerifyX() = default;
};

class IBase64X : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{F416F9D5-EC78-41B4-A14E-7939194C21CE}");
  static constexpr const char* kClsid = kBase64Clsid;
  virtual HRESULT EncodeBytes(VARIANT data, BSTR* result) = 0;      // 1
  virtual HRESULT EncodeString(BSTR text, BSTR* result) = 0;        // 2
  virtual HRESULT Unused3() = 0;                                    // 3
  virtual HRESULT EncodeUtf8String(BSTR text, BSTR* result) = 0;    // 4
  virtual HRESULT DecodeToBytes(BSTR base64, VARIANT* result) = 0;  // 5
  virtual HRESULT DecodeString(BSTR base64, BSTR* result) = 0;      // 6
  virtual HRESULT Base64ToHex(BSTR base64, BSTR* result) = 0;       // 7
  virtual HRESULT DecodeUtf8String(BSTR base64, BSTR* result) = 0;  // 8
  virtual HRESULT LastErrorCode(int32_t* result) = 0;               // 9
  virtual HRESULT LastErrorText(BSTR* result) = 0;                  // 10

 protected:
  ~IBase64X() = default;
};

class IHashX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{2790412C-4666-4B2C-ABBE-3F3E39E1590B}");
  static constexpr const char* kClsid = kHashClsid;
  virtual HRESULT Unused1() = 0;                               // 1
  virtual HRESULT Unused2() = 0;                               // 2
  virtual HRESULT Unused3() = 0;                               // 3
  virtual HRESULT LastErrorCode(int32_t* result) = 0;          // 4
  virtual HRESULT Unused5() = 0;                               // 5
  virtual HRESULT LastErrorText(BSTR* result) = 0;             // 6
  virtual HRESULT HashString(VARIANT data, BSTR* result) = 0;  // 7
  virtual HRESULT HashFile(BSTR path, BSTR* result) = 0;       // 8
  virtual HRESULT Unused9() = 0;                               // 9
  virtual HRESULT Unused10() = 0;                              // 10
  virtual HRESULT HashAlg(BSTR alg) = 0;                       // 11

 protected:
  ~IHashX() = default;
};

class ISymCryptX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{ED091AE2-20D7-4933-A68B-7B908E6A00A2}");
  static constexpr const char* kClsid = kSymCryptClsid;
  virtual HRESULT Unused1() = 0;                                                 // 1
  virtual HRESULT SymAlg(BSTR alg) = 0;                                          // 2
  virtual HRESULT Unused3() = 0;                                                 // 3
  virtual HRESULT Unused4() = 0;                                                 // 4
  virtual HRESULT Unused5() = 0;                                                 // 5
  virtual HRESULT Unused6() = 0;                                                 // 6
  virtual HRESULT SymKey(VARIANT key) = 0;                                       // 7
  virtual HRESULT Unused8() = 0;                                                 // 8
  virtual HRESULT SymIv(VARIANT iv) = 0;                                         // 9
  virtual HRESULT EncryptData(VARIANT data, VARIANT* result) = 0;                // 10
  virtual HRESULT DecryptData(VARIANT data, VARIANT* result) = 0;                // 11
  virtual HRESULT EncryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;  // 12
  virtual HRESULT DecryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;  // 13
  virtual HRESULT RandomBytes(int32_t length, VARIANT* result) = 0;              // 14
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                            // 15
  virtual HRESULT Unused16() = 0;                                                // 16
  virtual HRESULT LastErrorText(BSTR* result) = 0;                               // 17

 protected:
  ~ISymCryptX() = default;
};

class IFileX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{36C453BA-7AC7-4E84-B9B4-34C66CF5F425}");
  static constexpr const char* kClsid = kFileClsid;
  virtual HRESULT OpenFileDialog(BSTR title, BSTR filterDesc, BSTR filterSpec,
                                 BSTR* result) = 0;    // 1
  virtual HRESULT Unused2() = 0;                       // 2
  virtual HRESULT LastErrorCode(int32_t* result) = 0;  // 3
  virtual HRESULT LastErrorText(BSTR* result) = 0;     // 4

 protected:
  ~IFileX() = default;
};

}  // namespace quenlida_com
