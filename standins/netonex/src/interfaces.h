#pragma once
// The interfaces of the NetONEX control as its callers see them: dual interfaces whose methods
// follow IDispatch's seven in the order the comments number (a property's get and put are two
// methods). A slot named ReservedN keeps the place of a method that callers never use; it answers
// E_NOTIMPL. Each method's last pointer is its result.
//
// The forms this control accepts and gives:
//  - Text data (PKCS#1 and PKCS#7 signing): a BSTR stands for the bytes of its text in the system
//    ANSI code page (UTF-8 here); a byte vector (VT_ARRAY | VT_UI1) for its bytes.
//  - Data that travels as Base64 (encryption, envelopes, the data a PKCS#1 signature is verified
//    against): a BSTR is the Base64 of the bytes, a byte vector the bytes themselves. What comes
//    out of a decryption or an opened envelope is the Base64 of the bytes, so binary data
//    survives the trip through text.
//  - Base64: standard alphabet with "=" padding and no line breaks; decoding skips blanks and line
//    breaks and accepts missing padding.
//  - Certificates: those of the tokens plugged into the soft token store. Their texts: names in
//    RFC 2253 form with UTF-8 kept as it is, serial number and SHA-1 thumbprint in upper-case
//    hexadecimal, validity as "YYYY-MM-DD HH:MM:SS" (UTC), content as the Base64 of the DER.
//    A certificate text given to CreateFromText is that Base64, or PEM.
//  - Selection value (INetonexCollection #6), bits: 32 the signing certificates, 16 the
//    encryption ones, neither both; 1 the certificates of the plugged-in tokens, which are the
//    only certificates this machine has, so it changes nothing. Callers use 33, 17 and 1.
//  - Signatures are Base64 texts. PKCS#1: RSA PKCS#1 v1.5 with SHA-256; SM2 with SM3 and the
//    identity "1234567812345678", DER (r, s). PKCS#7: CMS signed data (DER) of an RSA key with
//    the signer's certificate; the second argument of Pkcs7Sign is 1 for a detached signature,
//    anything else for an attached one. SM2 keys answer kErrSm2Cms for PKCS#7 and envelopes:
//    OpenSSL 3.0 cannot make CMS structures with SM2 keys.
//  - Public-key encryption (Encrypt, Decrypt): RSA PKCS#1 v1.5 (at most the key's size less 11
//    bytes), or SM2 encryption (DER). Envelopes: CMS enveloped data (DER) with AES-256-CBC for an
//    RSA recipient; a file envelope is the DER in a file.
//  - The SM4 file cipher: SM4-CBC with PKCS#7 padding and nothing else in the file, so that
//    `openssl enc -sm4-cbc -K key -iv iv` makes and reads the same bytes. The key is 16 bytes:
//    EncryptFile uses the key put before, or makes a random one, which the key property then
//    gives. The IV is 16 bytes: a BSTR gives the bytes of its text ("5829173648291736"), a byte
//    vector its bytes. INetonexConvert turns a key (bytes) into lower-case hexadecimal and back.
//  - Paths: Windows paths are mapped into the machine; absolute Linux paths stand as they are.
//    A destination appears only when the operation succeeded.
//  - Verification answers 0 for a valid signature and the error code (never 0) otherwise; the
//    PKCS#7 verifier trusts the machine's test CA (which issues the tokens' certificates) and the
//    system's roots.
//  - The private key of a plugged-in token is used after its user PIN has been entered in the
//    control's PIN dialog, once per certificate object.
//  - Failures: an empty result (or a nonzero code) and LastErrorCode / LastErrorText (codes in
//    errors.h); a cancelled certificate dialog gives no object and code 0.
//  - Debug flag 1: each call is traced on standard error (names and positions only, never data).
//    Quiet flag 0: each failure is also told in a message box.
//  - Faults for tests: see faults.h.
#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"

namespace netonex {

using platform::com::BSTR;
using platform::com::CLSID;
using platform::com::guidLiteral;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::VARIANT;
using platform::com::VARIANT_BOOL;

inline constexpr CLSID CLSID_CertificateCollectionX =
    guidLiteral("{8B0A2351-8B0C-401E-B31D-949A7826F66B}");
// Registered so that its ProgID resolves; its objects are only handed out by the collection.
inline constexpr CLSID CLSID_CertificateX = guidLiteral("{07C80C2C-E7FC-4ABD-8005-E243C88127A0}");
inline constexpr CLSID CLSID_MainX = guidLiteral("{708BF7F9-F179-42A4-B5F9-9A409F8B247B}");

inline constexpr char kProgIdCollection[] = "NetONEX.CertificateCollectionX.1";
inline constexpr char kProgIdCertificate[] = "NetONEX.CertificateX.1";
inline constexpr char kProgIdMain[] = "NetONEX.MainX.1";

class INetonexCertificate : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{2997AF9D-1023-4300-A7C6-40F5B7EA0F16}");
  static constexpr const char* kName = "INetonexCertificate";
  virtual HRESULT Subject(BSTR* result) = 0;                                           // 1
  virtual HRESULT ThumbprintSHA1(BSTR* result) = 0;                                    // 2
  virtual HRESULT Reserved3() = 0;                                                     // 3
  virtual HRESULT Reserved4() = 0;                                                     // 4
  virtual HRESULT Content(BSTR* result) = 0;                                           // 5
  virtual HRESULT SerialNumber(BSTR* result) = 0;                                      // 6
  virtual HRESULT Issuer(BSTR* result) = 0;                                            // 7
  virtual HRESULT Reserved8() = 0;                                                     // 8
  virtual HRESULT Reserved9() = 0;                                                     // 9
  virtual HRESULT Reserved10() = 0;                                                    // 10
  virtual HRESULT Reserved11() = 0;                                                    // 11
  virtual HRESULT NotBefore(BSTR* result) = 0;                                         // 12
  virtual HRESULT NotAfter(BSTR* result) = 0;                                          // 13
  virtual HRESULT Reserved14() = 0;                                                    // 14
  virtual HRESULT Reserved15() = 0;                                                    // 15
  virtual HRESULT Reserved16() = 0;                                                    // 16
  virtual HRESULT Reserved17() = 0;                                                    // 17
  virtual HRESULT Reserved18() = 0;                                                    // 18
  virtual HRESULT Reserved19() = 0;                                                    // 19
  virtual HRESULT get_Debug(int32_t* result) = 0;                                      // 20
  virtual HRESULT put_Debug(int32_t value) = 0;                                        // 21
  virtual HRESULT get_Quiet(int32_t* result) = 0;                                      // 22
  virtual HRESULT put_Quiet(int32_t value) = 0;                                        // 23
  virtual HRESULT Reserved24() = 0;                                                    // 24
  virtual HRESULT Reserved25() = 0;                                                    // 25
  virtual HRESULT Pkcs1Sign(VARIANT data, BSTR* result) = 0;                           // 26
  virtual HRESULT Pkcs1SignFile(BSTR path, BSTR* result) = 0;                          // 27
  virtual HRESULT Reserved28() = 0;                                                    // 28
  virtual HRESULT Reserved29() = 0;                                                    // 29
  virtual HRESULT Pkcs7Sign(VARIANT data, int32_t detached, BSTR* result) = 0;         // 30
  virtual HRESULT Reserved31() = 0;                                                    // 31
  virtual HRESULT Reserved32() = 0;                                                    // 32
  virtual HRESULT Encrypt(VARIANT data, BSTR* result) = 0;                             // 33
  virtual HRESULT Decrypt(VARIANT data, BSTR* result) = 0;                             // 34
  virtual HRESULT Pkcs1Verify(VARIANT signature, VARIANT data, int32_t* result) = 0;   // 35
  virtual HRESULT EnvSeal(VARIANT data, BSTR* result) = 0;                             // 36
  virtual HRESULT EnvOpen(VARIANT envelope, BSTR* result) = 0;                         // 37
  virtual HRESULT EnvSealFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;        // 38
  virtual HRESULT EnvOpenFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;        // 39
  virtual HRESULT Reserved40() = 0;                                                    // 40
  virtual HRESULT Reserved41() = 0;                                                    // 41
  virtual HRESULT Reserved42() = 0;                                                    // 42
  virtual HRESULT Reserved43() = 0;                                                    // 43
  virtual HRESULT Reserved44() = 0;                                                    // 44
  virtual HRESULT Reserved45() = 0;                                                    // 45
  virtual HRESULT Reserved46() = 0;                                                    // 46
  virtual HRESULT Reserved47() = 0;                                                    // 47
  virtual HRESULT Reserved48() = 0;                                                    // 48
  virtual HRESULT Reserved49() = 0;                                                    // 49
  virtual HRESULT Reserved50() = 0;                                                    // 50
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                                  // 51
  virtual HRESULT Reserved52() = 0;                                                    // 52
  virtual HRESULT LastErrorText(BSTR* result) = 0;                                     // 53
  virtual HRESULT Reserved54() = 0;                                                    // 54
  virtual HRESULT Pkcs1VerifyFile(VARIANT signature, BSTR path, int32_t* result) = 0;  // 55
  virtual HRESULT Reserved56() = 0;                                                    // 56
  virtual HRESULT Reserved57() = 0;                                                    // 57
  virtual HRESULT Reserved58() = 0;                                                    // 58
  virtual HRESULT Reserved59() = 0;                                                    // 59
  virtual HRESULT Reserved60() = 0;                                                    // 60
  virtual HRESULT Reserved61() = 0;                                                    // 61
  virtual HRESULT Reserved62() = 0;                                                    // 62
  // The text of an extension by its OID: a key identifier (2.5.29.14, 2.5.29.35) in upper-case
  // hexadecimal, any other extension as OpenSSL prints it. `flags` must be 0.
  virtual HRESULT ExtensionText(BSTR oid, int32_t flags, BSTR* result) = 0;  // 63

 protected:
  ~INetonexCertificate() = default;
};

class INetonexCollection : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{D227AF46-4149-42BF-9036-81CE7C305C33}");
  static constexpr const char* kName = "INetonexCollection";
  virtual HRESULT get_Debug(int32_t* result) = 0;      // 1
  virtual HRESULT put_Debug(int32_t value) = 0;        // 2
  virtual HRESULT get_Quiet(int32_t* result) = 0;      // 3
  virtual HRESULT put_Quiet(int32_t value) = 0;        // 4
  virtual HRESULT get_Selection(int32_t* result) = 0;  // 5
  virtual HRESULT put_Selection(int32_t value) = 0;    // 6
  virtual HRESULT Reserved7() = 0;                     // 7
  virtual HRESULT Reserved8() = 0;                     // 8
  virtual HRESULT Reserved9() = 0;                     // 9
  virtual HRESULT Reserved10() = 0;                    // 10
  virtual HRESULT Reserved11() = 0;                    // 11
  // A certificate of a plugged-in token whatever the selection: the SHA-1 thumbprint (any case,
  // blanks and colons ignored) or the serial number, else the first whose subject contains it.
  virtual HRESULT Find(BSTR text, INetonexCertificate** result) = 0;                   // 12
  virtual HRESULT GetAt(int32_t index, INetonexCertificate** result) = 0;              // 13
  virtual HRESULT SelectCertificateDialog(INetonexCertificate** result) = 0;           // 14
  virtual HRESULT Reserved15() = 0;                                                    // 15
  virtual HRESULT Reserved16() = 0;                                                    // 16
  virtual HRESULT Reserved17() = 0;                                                    // 17
  virtual HRESULT CreateFromText(BSTR certificate, INetonexCertificate** result) = 0;  // 18
  virtual HRESULT Reserved19() = 0;                                                    // 19
  virtual HRESULT Reserved20() = 0;                                                    // 20
  virtual HRESULT Reserved21() = 0;                                                    // 21
  virtual HRESULT Reserved22() = 0;                                                    // 22
  virtual HRESULT Load(int32_t* result) = 0;                                           // 23
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                                  // 24
  virtual HRESULT LastErrorText(BSTR* result) = 0;                                     // 25

 protected:
  ~INetonexCollection() = default;
};

class INetonexToken : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{256D553D-5551-4BCD-B0DD-AB14CA7220B0}");
  static constexpr const char* kName = "INetonexToken";
  virtual HRESULT Name(BSTR* result) = 0;                // 1
  virtual HRESULT Reserved2() = 0;                       // 2
  virtual HRESULT Manufacturer(BSTR* result) = 0;        // 3
  virtual HRESULT SerialNumber(BSTR* result) = 0;        // 4
  virtual HRESULT HWVersion(BSTR* result) = 0;           // 5
  virtual HRESULT FirmwareVersion(BSTR* result) = 0;     // 6
  virtual HRESULT Reserved7() = 0;                       // 7
  virtual HRESULT ProviderModuleName(BSTR* result) = 0;  // 8

 protected:
  ~INetonexToken() = default;
};

class INetonexSkf : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{A3BCB560-6B13-46AE-96AF-BA32A7D010A6}");
  static constexpr const char* kName = "INetonexSkf";
  virtual HRESULT Reserved1() = 0;  // 1
  virtual HRESULT Reserved2() = 0;  // 2
  virtual HRESULT Reserved3() = 0;  // 3
  virtual HRESULT Reserved4() = 0;  // 4
  // The first plugged-in token (by serial number); none when no token is plugged in.
  virtual HRESULT FirstToken(INetonexToken** result) = 0;  // 5
  virtual HRESULT Reserved6() = 0;                         // 6
  virtual HRESULT Reserved7() = 0;                         // 7
  virtual HRESULT Reserved8() = 0;                         // 8
  virtual HRESULT Reserved9() = 0;                         // 9
  virtual HRESULT Reserved10() = 0;                        // 10
  virtual HRESULT LastErrorCode(int32_t* result) = 0;      // 11
  virtual HRESULT Reserved12() = 0;                        // 12
  virtual HRESULT LastErrorText(BSTR* result) = 0;         // 13

 protected:
  ~INetonexSkf() = default;
};

class INetonexPkcs7Verifier : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{2B46D886-BEE7-498E-8592-7915E382AA56}");
  static constexpr const char* kName = "INetonexPkcs7Verifier";
  virtual HRESULT Reserved1() = 0;              // 1
  virtual HRESULT Reserved2() = 0;              // 2
  virtual HRESULT Reserved3() = 0;              // 3
  virtual HRESULT Reserved4() = 0;              // 4
  virtual HRESULT Verify(int32_t* result) = 0;  // 5
  // The signed content: of an attached signature once verified, else what was put (bytes).
  virtual HRESULT get_SignedContent(VARIANT* result) = 0;  // 6
  // The content a detached signature signs: a text's ANSI bytes, or a byte vector.
  virtual HRESULT put_SignedContent(VARIANT content) = 0;             // 7
  virtual HRESULT Reserved8() = 0;                                    // 8
  virtual HRESULT Load(VARIANT signature, VARIANT_BOOL* result) = 0;  // 9
  virtual HRESULT get_Debug(int32_t* result) = 0;                     // 10
  virtual HRESULT put_Debug(int32_t value) = 0;                       // 11
  virtual HRESULT Reserved12() = 0;                                   // 12
  virtual HRESULT Reserved13() = 0;                                   // 13
  virtual HRESULT Reserved14() = 0;                                   // 14
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                 // 15
  virtual HRESULT Reserved16() = 0;                                   // 16
  virtual HRESULT LastErrorText(BSTR* result) = 0;                    // 17

 protected:
  ~INetonexPkcs7Verifier() = default;
};

class INetonexCipher : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{E1A56239-F226-494F-BD2C-C5673D365B1A}");
  static constexpr const char* kName = "INetonexCipher";
  virtual HRESULT Reserved1() = 0;               // 1
  virtual HRESULT Reserved2() = 0;               // 2
  virtual HRESULT Reserved3() = 0;               // 3
  virtual HRESULT Reserved4() = 0;               // 4
  virtual HRESULT Reserved5() = 0;               // 5
  virtual HRESULT get_Key(VARIANT* result) = 0;  // 6
  // A byte vector, or hexadecimal text.
  virtual HRESULT put_Key(VARIANT key) = 0;                                      // 7
  virtual HRESULT get_Iv(VARIANT* result) = 0;                                   // 8
  virtual HRESULT put_Iv(VARIANT iv) = 0;                                        // 9
  virtual HRESULT Reserved10() = 0;                                              // 10
  virtual HRESULT Reserved11() = 0;                                              // 11
  virtual HRESULT EncryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;  // 12
  virtual HRESULT DecryptFile(BSTR srcFile, BSTR dstFile, int32_t* result) = 0;  // 13
  virtual HRESULT Reserved14() = 0;                                              // 14
  virtual HRESULT get_Debug(int32_t* result) = 0;                                // 15
  virtual HRESULT put_Debug(int32_t value) = 0;                                  // 16
  virtual HRESULT get_Quiet(int32_t* result) = 0;                                // 17
  virtual HRESULT put_Quiet(int32_t value) = 0;                                  // 18
  virtual HRESULT Reserved19() = 0;                                              // 19
  virtual HRESULT LastErrorCode(int32_t* result) = 0;                            // 20
  virtual HRESULT Reserved21() = 0;                                              // 21
  virtual HRESULT LastErrorText(BSTR* result) = 0;                               // 22

 protected:
  ~INetonexCipher() = default;
};

class INetonexConvert : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{CFF4FDFB-C0FA-4B60-B220-358DF8717936}");
  static constexpr const char* kName = "INetonexConvert";
  virtual HRESULT Reserved1() = 0;                            // 1
  virtual HRESULT Reserved2() = 0;                            // 2
  virtual HRESULT Reserved3() = 0;                            // 3
  virtual HRESULT Reserved4() = 0;                            // 4
  virtual HRESULT KeyToText(VARIANT key, BSTR* result) = 0;   // 5
  virtual HRESULT Reserved6() = 0;                            // 6
  virtual HRESULT Reserved7() = 0;                            // 7
  virtual HRESULT TextToKey(BSTR text, VARIANT* result) = 0;  // 8

 protected:
  ~INetonexConvert() = default;
};

class INetonexMain : public platform::com::IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{DAF5369C-D26A-45A4-89E9-814AB706F6E4}");
  static constexpr const char* kName = "INetonexMain";
  virtual HRESULT Convert(INetonexConvert** result) = 0;              // 1
  virtual HRESULT Reserved2() = 0;                                    // 2
  virtual HRESULT Collection(INetonexCollection** result) = 0;        // 3
  virtual HRESULT Reserved4() = 0;                                    // 4
  virtual HRESULT Reserved5() = 0;                                    // 5
  virtual HRESULT Reserved6() = 0;                                    // 6
  virtual HRESULT Reserved7() = 0;                                    // 7
  virtual HRESULT Reserved8() = 0;                                    // 8
  virtual HRESULT Reserved9() = 0;                                    // 9
  virtual HRESULT Reserved10() = 0;                                   // 10
  virtual HRESULT Reserved11() = 0;                                   // 11
  virtual HRESULT Reserved12() = 0;                                   // 12
  virtual HRESULT Reserved13() = 0;                                   // 13
  virtual HRESULT Reserved14() = 0;                                   // 14
  virtual HRESULT Reserved15() = 0;                                   // 15
  virtual HRESULT Reserved16() = 0;                                   // 16
  virtual HRESULT Skf(INetonexSkf** result) = 0;                      // 17
  virtual HRESULT Pkcs7Verifier(INetonexPkcs7Verifier** result) = 0;  // 18
  virtual HRESULT Cipher(INetonexCipher** result) = 0;                // 19

 protected:
  ~INetonexMain() = default;
};

}  // namespace netonex
