#pragma once
// The interfaces of the Quenlida control as its callers see them: dual interfaces whose methods
// follow IDispatch's seven in the order the comments number. A slot named ReservedN keeps the place
// of a method that callers never use; it answers E_NOTIMPL. Texts are BSTRs, data VARIANTs
// (a BSTR text or a byte vector), numbers 32-bit signed; each method's last pointer is its result.
//
// The forms this control accepts and gives:
//  - Text data: a BSTR stands for the bytes of its text in the system ANSI code page (UTF-8 here);
//    a byte vector (VT_ARRAY | VT_UI1) for its bytes.
//  - Base64: standard alphabet with "=" padding and no line breaks; decoding skips blanks and line
//    breaks and accepts missing padding. Hexadecimal results are lower case.
//  - Hash (IHashX): "SM3" (default), "SHA1" / "SHA-1", "SHA256" / "SHA-256", "MD5", any letter
//    case; the hash text is the lower-case hexadecimal digest, as `openssl dgst` prints it.
//  - Cipher (ISymCryptX): "SM4" (default), "AES", "3DES", optionally with "-CBC" or "-ECB"; a bare
//    name is CBC with an IV and ECB without. Key and IV are hexadecimal texts (or byte vectors):
//    SM4 16 bytes, AES 16/24/32, 3DES 24; the IV is one block. PKCS#7 padding. Results are bytes.
//  - RandomBytes: 1 to 65536 bytes; other lengths are refused with kErrRandomLength.
//  - Paths: Windows paths are mapped into the machine; absolute Linux paths stand as they are.
//  - Certificates: those of the tokens present in the soft token store (cert_collection_object.h
//    says how they are loaded, filtered and chosen); their texts as certificate.h gives them.
//    Thumbprints are upper-case hexadecimal; a thumbprint given is compared without regard to
//    case, blanks and colons.
//  - Signatures (ICertObjectX) are Base64 texts. PKCS#1: RSA PKCS#1 v1.5 with "SHA256" (default),
//    "SHA1" or "MD5"; SM2 with "SM3" only and the identity "1234567812345678", DER (r, s). The
//    data to sign is a text (its ANSI bytes) or a byte vector; Pkcs1SignUtf8 signs a text's
//    UTF-8 form, Pkcs1SignBase64 the bytes its Base64 names. A digest to sign is hexadecimal text
//    (as IHashX gives it) or bytes; with no algorithm named it is taken by its size (RSA 16 MD5,
//    20 SHA1, 32 SHA256; SM2 32 SM3); SM2 signs it as it is. PKCS#7 (DER, Base64, with the
//    signer's certificate, attached or detached, digest by Pkcs7Alg as for PKCS#1): CMS signed
//    data for RSA keys, the signedData of the SM2 message syntax for SM2 keys
//    (sm2_signed_data.h). Pkcs1SignFile signs a file's bytes as Pkcs1Sign signs data.
//  - Envelopes (ICertObjectX, envelope.h): CMS enveloped data for RSA certificates, the
//    envelopedData of the SM2 message syntax for SM2 ones, the content cipher named by EnvAlg.
//    EnvSeal gives Base64, EnvOpen the content as text; the file methods answer 0 when done
//    and write their destination only when all went well.
//  - Verification answers 0 for a valid signature and the error code (never 0) otherwise;
//    Pkcs1Verify takes the signed data as Base64 (the base64Data of the signing), and
//    Pkcs1VerifyDigest the digest as hexadecimal text or the Base64 of that text.
//  - PIN: VerifyPIN answers 0 (accepted; the object then signs without asking), the tries left
//    after a wrong PIN, or a negative code (locked, token absent, no key). Signing without an
//    accepted PIN asks for it through the PIN dialog; a locked token asks nothing and refuses.
//  - Failures: an empty result and LastErrorCode / LastErrorText (codes in errors.h); a cancelled
//    file or certificate dialog gives an empty result with code 0.
#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"

namespace quenlida {

using platform::com::BSTR;
using platform::com::CLSID;
using platform::com::guidLiteral;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::VARIANT;
using platform::com::VARIANT_BOOL;

class ICertObjectX;

inline constexpr CLSID CLSID_Base64X = guidLiteral("{4277ADA8-79DD-4D5E-8C49-16D9C548C1E1}");
inline constexpr CLSID CLSID_HashX = guidLiteral("{790D5322-FEE3-4DE5-9CFA-16E8D88C690F}");
inline constexpr CLSID CLSID_SymCryptX = guidLiteral("{83F418C4-387F-4E7D-AE69-09764ECBAEA1}");
inline constexpr CLSID CLSID_FileX = guidLiteral("{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9}");
inline constexpr CLSID CLSID_CertCollectionX =
    guidLiteral("{920FDA6B-BA6D-4171-897A-1C44D6E180FA}");
inline constexpr CLSID CLSID_Pkcs7VerifyX = guidLiteral("{F5868AA5-78EF-4801-A56D-4A039643237C}");
inline constexpr CLSID CLSID_genreq = guidLiteral("{44CD5091-C022-4B9B-9F47-9E4C182B4459}");
inline constexpr CLSID CLSID_CSPEnrollX = guidLiteral("{CE4C6D45-8717-4F12-A26A-225C1F997CEF}");

class IBase64X : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{F416F9D5-EC78-41B4-A14E-7939194C21CE}");
  virtual HRESULT EncodeBytes(VARIANT data, BSTR* result) = 0;      // 1
  virtual HRESULT EncodeString(BSTR text, BSTR* result) = 0;        // 2
  virtual HRESULT Reserved3() = 0;                                  // 3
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
  virtual HRESULT Reserved1() = 0;                             // 1
  virtual HRESULT Reserved2() = 0;                             // 2
  virtual HRESULT Reserved3() = 0;                             // 3
  virtual HRESULT LastErrorCode(int32_t* result) = 0;          // 4
  virtual HRESULT Reserved5() = 0;                             // 5
  virtual HRESULT LastErrorText(BSTR* result) = 0;             // 6
  virtual HRESULT HashString(VARIANT data, BSTR* result) = 0;  // 7
  virtual HRESULT HashFile(BSTR path, BSTR* result) = 0;       // 8
  virtual HRESULT Reserved9() = 0;                             // 9
  virtual HRESULT Reserved10() = 0;                            // 10
  virtual HRESULT HashAlg(BSTR alg) = 0;                       // 11

 protected:
  ~IHashX() = default;
};

class ISymCryptX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{ED091AE2-20D7-4933-A68B-7B908E6A00A2}");
  virtual HRESULT Reserved1() = 0;                                               // 1
  virtual HRESULT SymAlg(BSTR alg) = 0;                                          // 2
  virtual HRESULT Reserved3() = 0;                                               // 3
  virtual HRESULT Reserved4() = 0;                                               // 4
  virtual HRESULT Reserved5() = 0;                                               // 5
  virtual HRESULT Reserved6() = 0;                                               // 6
  virtual HRESULT SymKey(VARIANT key) = 0;                                       // 7
  virtual HRESULT Reserved8() = 0;                                               // 8
  virtual HRESULT SymIv(VARIANT iv) = 0;                                         // 9
  virtual HRESULT EncryptData(VARIANT data, VARIANT* result) = 0;                // 10
  virtual HRESULT DecryptData(VARIANT data, VARIANT* result) = 0;                // 11
  virtual HRESULT EncryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;  // 12
  virtual HRESULT DecryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;  // 13
  virtual HRESULT RandomBytes(int32_t length, VARIANT* result) = 0;              // 14
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                            // 15
  virtual HRESULT Reserved16() = 0;                                              // 16
  virtual HRESULT LastErrorText(BSTR* result) = 0;                               // 17

 protected:
  ~ISymCryptX() = default;
};

class IFileX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{36C453BA-7AC7-4E84-B9B4-34C66CF5F425}");
  virtual HRESULT OpenFileDialog(BSTR title, BSTR filterDesc, BSTR filterSpec,
                                 BSTR* result) = 0;    // 1
  virtual HRESULT Reserved2() = 0;                     // 2
  virtual HRESULT LastErrorCode(int32_t* result) = 0;  // 3
  virtual HRESULT LastErrorText(BSTR* result) = 0;     // 4

 protected:
  ~IFileX() = default;
};

class ICertObjectX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{1A7F504B-FCF3-496E-93AC-A1B0AC8E13CE}");
  virtual HRESULT Subject(BSTR* result) = 0;                                                  // 1
  virtual HRESULT ThumbprintSHA1(BSTR* result) = 0;                                           // 2
  virtual HRESULT ThumbprintMD5(BSTR* result) = 0;                                            // 3
  virtual HRESULT Reserved4() = 0;                                                            // 4
  virtual HRESULT Content(BSTR* result) = 0;                                                  // 5
  virtual HRESULT SerialNumber(BSTR* result) = 0;                                             // 6
  virtual HRESULT Issuer(BSTR* result) = 0;                                                   // 7
  virtual HRESULT Reserved8() = 0;                                                            // 8
  virtual HRESULT SignatureAlgorithm(BSTR* result) = 0;                                       // 9
  virtual HRESULT NotBeforeTimestamp(int32_t* result) = 0;                                    // 10
  virtual HRESULT NotAfterTimestamp(int32_t* result) = 0;                                     // 11
  virtual HRESULT NotBeforeSystemTime(BSTR* result) = 0;                                      // 12
  virtual HRESULT NotAfterSystemTime(BSTR* result) = 0;                                       // 13
  virtual HRESULT Reserved14() = 0;                                                           // 14
  virtual HRESULT Reserved15() = 0;                                                           // 15
  virtual HRESULT Reserved16() = 0;                                                           // 16
  virtual HRESULT Reserved17() = 0;                                                           // 17
  virtual HRESULT Reserved18() = 0;                                                           // 18
  virtual HRESULT Reserved19() = 0;                                                           // 19
  virtual HRESULT Reserved20() = 0;                                                           // 20
  virtual HRESULT Reserved21() = 0;                                                           // 21
  virtual HRESULT Reserved22() = 0;                                                           // 22
  virtual HRESULT Reserved23() = 0;                                                           // 23
  virtual HRESULT Reserved24() = 0;                                                           // 24
  virtual HRESULT Reserved25() = 0;                                                           // 25
  virtual HRESULT Reserved26() = 0;                                                           // 26
  virtual HRESULT Reserved27() = 0;                                                           // 27
  virtual HRESULT Reserved28() = 0;                                                           // 28
  virtual HRESULT Reserved29() = 0;                                                           // 29
  virtual HRESULT EnvAlg(BSTR alg) = 0;                                                       // 30
  virtual HRESULT Reserved31() = 0;                                                           // 31
  virtual HRESULT Pkcs1Alg(BSTR alg) = 0;                                                     // 32
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                                         // 33
  virtual HRESULT Reserved34() = 0;                                                           // 34
  virtual HRESULT LastErrorText(BSTR* result) = 0;                                            // 35
  virtual HRESULT Pkcs1VerifyDigest(VARIANT signature, VARIANT digest, int32_t* result) = 0;  // 36
  virtual HRESULT Pkcs1VerifyFile(VARIANT signature, BSTR path, int32_t* result) = 0;         // 37
  virtual HRESULT Reserved38() = 0;                                                           // 38
  virtual HRESULT Reserved39() = 0;                                                           // 39
  virtual HRESULT Pkcs7Alg(BSTR alg) = 0;                                                     // 40
  virtual HRESULT Pkcs1Sign(VARIANT data, BSTR* result) = 0;                                  // 41
  virtual HRESULT Pkcs1SignUtf8(VARIANT data, BSTR* result) = 0;                              // 42
  virtual HRESULT Pkcs1SignFile(BSTR path, BSTR* result) = 0;                                 // 43
  virtual HRESULT Reserved44() = 0;                                                           // 44
  virtual HRESULT Pkcs1SignDigest(VARIANT digest, BSTR alg, BSTR* result) = 0;                // 45
  virtual HRESULT Pkcs7Sign(VARIANT data, int32_t detach, BSTR* result) = 0;                  // 46
  virtual HRESULT Reserved47() = 0;                                                           // 47
  virtual HRESULT Reserved48() = 0;                                                           // 48
  virtual HRESULT Reserved49() = 0;                                                           // 49
  virtual HRESULT Reserved50() = 0;                                                           // 50
  virtual HRESULT Pkcs1Verify(VARIANT signature, VARIANT data, int32_t* result) = 0;          // 51
  virtual HRESULT EnvSeal(VARIANT data, BSTR* result) = 0;                                    // 52
  virtual HRESULT EnvOpen(VARIANT envelope, BSTR* result) = 0;                                // 53
  virtual HRESULT EnvSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;               // 54
  virtual HRESULT EnvOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;               // 55
  virtual HRESULT ExtSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;               // 56
  virtual HRESULT ExtOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;               // 57
  virtual HRESULT Pkcs1SignBase64(BSTR base64, BSTR* result) = 0;                             // 58
  virtual HRESULT Reserved59() = 0;                                                           // 59
  virtual HRESULT Reserved60() = 0;                                                           // 60
  virtual HRESULT Reserved61() = 0;                                                           // 61
  virtual HRESULT Reserved62() = 0;                                                           // 62
  virtual HRESULT VerifyPIN(BSTR pin, int32_t* result) = 0;                                   // 63
  virtual HRESULT Reserved64() = 0;                                                           // 64
  virtual HRESULT Reserved65() = 0;                                                           // 65
  virtual HRESULT Reserved66() = 0;                                                           // 66
  virtual HRESULT Reserved67() = 0;                                                           // 67
  virtual HRESULT Reserved68() = 0;                                                           // 68
  virtual HRESULT DeviceSN(BSTR* result) = 0;                                                 // 69

 protected:
  ~ICertObjectX() = default;
};

class ICertCollectionX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{74191BDB-BDDE-4BB3-B4A1-B08FE3B0BB32}");
  virtual HRESULT Reserved1() = 0;                                           // 1
  virtual HRESULT KeyUsage(int32_t usage) = 0;                               // 2
  virtual HRESULT Reserved3() = 0;                                           // 3
  virtual HRESULT SubjectContains(BSTR text) = 0;                            // 4
  virtual HRESULT Reserved5() = 0;                                           // 5
  virtual HRESULT IssuerContains(BSTR text) = 0;                             // 6
  virtual HRESULT Reserved7() = 0;                                           // 7
  virtual HRESULT FindByFinger(BSTR thumbprint, ICertObjectX** result) = 0;  // 8
  virtual HRESULT GetAt(int32_t index, ICertObjectX** result) = 0;           // 9
  virtual HRESULT SelectCertificateDialog(ICertObjectX** result) = 0;        // 10
  virtual HRESULT CreateFromBase64(BSTR base64, ICertObjectX** result) = 0;  // 11
  virtual HRESULT Reserved12() = 0;                                          // 12
  virtual HRESULT Reserved13() = 0;                                          // 13
  virtual HRESULT Reserved14() = 0;                                          // 14
  virtual HRESULT CryptoInterface(int32_t selector) = 0;                     // 15
  virtual HRESULT Load(int32_t* result) = 0;                                 // 16
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                        // 17
  virtual HRESULT Reserved18() = 0;                                          // 18
  virtual HRESULT LastErrorText(BSTR* result) = 0;                           // 19

 protected:
  ~ICertCollectionX() = default;
};

class IPkcs7VerifyX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{03682CC9-4BE2-4575-ACA9-63506B0725A5}");
  virtual HRESULT Reserved1() = 0;                                               // 1
  virtual HRESULT Reserved2() = 0;                                               // 2
  virtual HRESULT SignedContentBase64(BSTR* result) = 0;                         // 3
  virtual HRESULT Reserved4() = 0;                                               // 4
  virtual HRESULT Verify(int32_t* result) = 0;                                   // 5
  virtual HRESULT SignedContent(BSTR* result) = 0;                               // 6
  virtual HRESULT DetachedData(BSTR data) = 0;                                   // 7
  virtual HRESULT Reserved8() = 0;                                               // 8
  virtual HRESULT Reserved9() = 0;                                               // 9
  virtual HRESULT SignerCert(int32_t index, ICertObjectX** result) = 0;          // 10
  virtual HRESULT LoadSignedData(VARIANT signedData, VARIANT_BOOL* result) = 0;  // 11
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                            // 12
  virtual HRESULT Reserved13() = 0;                                              // 13
  virtual HRESULT LastErrorText(BSTR* result) = 0;                               // 14

 protected:
  ~IPkcs7VerifyX() = default;
};

class Igenreq : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{1D810EBD-446A-4AE1-8BD7-F9226EF648BC}");
  virtual HRESULT Reserved1() = 0;                             // 1
  virtual HRESULT Reserved2() = 0;                             // 2
  virtual HRESULT Reserved3() = 0;                             // 3
  virtual HRESULT LastErrorText(BSTR* result) = 0;             // 4
  virtual HRESULT GetCertDn(BSTR deviceSN, BSTR* result) = 0;  // 5
  virtual HRESULT ChangeAdminPass(BSTR deviceSN, BSTR oldPin, BSTR newPin,
                                  int32_t* result) = 0;  // 6
  virtual HRESULT UnlockUserPass(BSTR deviceSN, BSTR adminPin, BSTR newUserPin,
                                 int32_t* result) = 0;                               // 7
  virtual HRESULT GetAllDeviceSN(BSTR* result) = 0;                                  // 8
  virtual HRESULT GetDeviceInfo(BSTR deviceSN, int32_t infoType, BSTR* result) = 0;  // 9
  virtual HRESULT GenerateKeyPair(BSTR deviceSN, BSTR container, int32_t keyType, int32_t signFlag,
                                  int32_t* result) = 0;  // 10
  virtual HRESULT ExportPubKey(BSTR deviceSN, BSTR container, int32_t signFlag,
                               BSTR* result) = 0;  // 11
  virtual HRESULT ExportPKCS10(BSTR deviceSN, BSTR container, BSTR dn, int32_t signFlag,
                               BSTR* result) = 0;  // 12
  virtual HRESULT ImportSignCert(BSTR deviceSN, BSTR container, BSTR cert,
                                 int32_t* result) = 0;  // 13
  virtual HRESULT ImportEncCert(BSTR deviceSN, BSTR container, BSTR cert, BSTR keyCipher,
                                int32_t* result) = 0;                        // 14
  virtual HRESULT ReadFile(BSTR deviceSN, BSTR fileName, BSTR* result) = 0;  // 15
  virtual HRESULT WriteFile(BSTR deviceSN, BSTR fileName, BSTR content, int32_t isPrivate,
                            int32_t* result) = 0;                                        // 16
  virtual HRESULT GetContainerCount(BSTR deviceSN, int32_t* result) = 0;                 // 17
  virtual HRESULT GetAllContainerName(BSTR deviceSN, BSTR* result) = 0;                  // 18
  virtual HRESULT IsContainerExist(BSTR deviceSN, BSTR container, int32_t* result) = 0;  // 19
  virtual HRESULT DeleteContainer(BSTR deviceSN, BSTR container, int32_t* result) = 0;   // 20
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                                    // 21
  virtual HRESULT VerifyUserPin(BSTR deviceSN, BSTR pin, int32_t* result) = 0;           // 22
  virtual HRESULT GetDeviceCount(int32_t* result) = 0;                                   // 23
  virtual HRESULT ExportCFCAPKCS10(BSTR deviceSN, BSTR container, BSTR dn, int32_t signFlag,
                                   BSTR* result) = 0;  // 24

 protected:
  ~Igenreq() = default;
};

class ICSPEnrollX : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{AD455309-71A7-4A47-86D0-EC3F191F7323}");
  virtual HRESULT GenerateKeyPair(int32_t keyType, int32_t keyBits, int32_t* result) = 0;   // 1
  virtual HRESULT InstallCert(BSTR certa, BSTR ekeyblob, BSTR certe, int32_t* result) = 0;  // 2
  virtual HRESULT RenewCertificate(BSTR certa, BSTR certe, int32_t* result) = 0;            // 3
  virtual HRESULT Reserved4() = 0;                                                          // 4
  virtual HRESULT Reserved5() = 0;                                                          // 5
  virtual HRESULT Reserved6() = 0;                                                          // 6
  virtual HRESULT Reserved7() = 0;                                                          // 7
  virtual HRESULT KeyExists(int32_t signFlag, VARIANT_BOOL* result) = 0;                    // 8
  virtual HRESULT GenerateCSR(BSTR data, int32_t* result) = 0;                              // 9
  virtual HRESULT GenerateP10(BSTR xml, int32_t* result) = 0;                               // 10
  virtual HRESULT Reserved11() = 0;                                                         // 11
  virtual HRESULT Reserved12() = 0;                                                         // 12
  virtual HRESULT UserPIN(BSTR pin) = 0;                                                    // 13
  virtual HRESULT Reserved14() = 0;                                                         // 14
  virtual HRESULT TokenName(BSTR name) = 0;                                                 // 15
  virtual HRESULT Reserved16() = 0;                                                         // 16
  virtual HRESULT ContainerName(BSTR name) = 0;                                             // 17
  virtual HRESULT Reserved18() = 0;                                                         // 18
  virtual HRESULT Reserved19() = 0;                                                         // 19
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                                       // 20
  virtual HRESULT Reserved21() = 0;                                                         // 21
  virtual HRESULT LastErrorText(BSTR* result) = 0;                                          // 22
  virtual HRESULT Request(BSTR* result) = 0;                                                // 23

 protected:
  ~ICSPEnrollX() = default;
};

}  // namespace quenlida
