#pragma once
// The agent's adapter of the Quenlida control. Each operation creates the control objects it
// needs, calls them, releases them and maps the outcome to the agent's codes; an adapter that
// keeps per thread lets the operations of one thread share a certificate collection and the
// certificates found by thumbprint while the PC's tokens do not change. Every
// operation returns 0 for success or an error code; results and the error text go out through the
// reference parameters, which keep what they held when the operation fails with an exception.
// Texts are byte strings in the system ANSI code page.
#include <functional>
#include <string>

#include "controls/cert_info.h"

namespace platform::com {
template <class T>
class ComPtr;
}  // namespace platform::com

namespace quenlida_com {
class ICertCollectionX;
class ICertObjectX;
}  // namespace quenlida_com

namespace controls {
struct CertUse;
class KeptCertificate;
}  // namespace controls

class CQuenlidaNew {
 public:
  // Whether the operations keep control objects on their thread for the next ones. The agent's
  // adapters keep; without keeping, every operation makes and releases all it uses.
  enum class Keeping { kNone, kPerThread };
  explicit CQuenlidaNew(Keeping keeping = Keeping::kNone) : keeping_(keeping) {}
  // Lets go of what the calling thread keeps.
  static void ReleaseThreadObjects();

  // Every operation is virtual, so that every handler can be tested with an adapter of the tests'
  // own.
  virtual ~CQuenlidaNew() = default;

  // The control's code for an operation that needs the token's user PIN verified first; the
  // agent answers it too to a caller for whom the PIN was not verified.
  static constexpr int kLoginRequired = 10105;

  // The most random bytes one request is served: more would only make a huge answer.
  static constexpr int kMaxRandomLength = 65536;

  // Base64 never fails: without the control the agent's own codec answers.
  virtual int Base64EncodeString(std::string data, std::string& output, std::string& errText);
  virtual int Base64DecodeString(std::string data, std::string& output, std::string& errText);
  virtual int Base64EncodeUtf8String(std::string data, std::string& output, std::string& errText);
  virtual int Base64DecodeUtf8String(std::string data, std::string& output, std::string& errText);

  virtual int HashString(std::string data, std::string alg, std::string& hash,
                         std::string& errText);
  virtual int HashFile(std::string srcFile, std::string alg, std::string& hash,
                       std::string& errText);

  // The cipher text is Base64; the key and IV are only read and never logged.
  virtual int EncryptBytes(std::string data, std::string alg, const std::string& key,
                           const std::string& iv, std::string& encryptData, std::string& errText);
  virtual int DecryptBytes(std::string data, std::string alg, const std::string& key,
                           const std::string& iv, std::string& decryptData, std::string& errText);
  virtual int EncryptFileA(std::string srcFile, std::string dstFile, std::string alg,
                           const std::string& key, const std::string& iv, std::string& errText);
  virtual int DecryptFileA(std::string srcFile, std::string dstFile, std::string alg,
                           const std::string& key, const std::string& iv, std::string& errText);

  // The same bytes as Base64 and as hexadecimal text; 1 to kMaxRandomLength bytes.
  virtual int GenerateRandom(int length, std::string& base64, std::string& hex,
                             std::string& errText);

  // Both wait for the user. The folder comes back with "/" as separator.
  virtual int SelectFolderDialog(std::string title, std::string& filePath, std::string& errText);
  virtual int OpenFileDialogEx(std::string title, std::string filterDesc, std::string filterSpec,
                               std::string& filePath, std::string& errText);

  // Signing. cert and finger choose the certificate; afterwards finger holds the chosen
  // certificate's thumbprint and an empty cert its Base64 content. A non-empty pwd is verified
  // on the chosen certificate first.
  virtual int Pkcs1(std::string data, std::string& cert, std::string& finger, std::string& signData,
                    std::string alg, std::string& base64Data, std::string& errText,
                    int cryptoInterface, int defaultSelect, int noCertErr);
  virtual int Pkcs1Silent(std::string data, std::string& cert, std::string& finger,
                          const std::string& pwd, std::string& signData, std::string alg,
                          std::string& base64Data, std::string& errText, int cryptoInterface);
  virtual int Pkcs1Digest(std::string data, std::string& cert, std::string& finger,
                          const std::string& pwd, std::string& signData, std::string alg,
                          std::string& base64Data, std::string& errText, int cryptoInterface,
                          int defaultSelect, int noCertErr);
  virtual int Pkcs1Base64(std::string data, std::string& cert, std::string& finger,
                          const std::string& pwd, std::string& signData, std::string alg,
                          std::string& base64Data, std::string& errText, int cryptoInterface,
                          int defaultSelect, int noCertErr);
  virtual int Pkcs1Utf8String(std::string data, std::string& cert, std::string& finger,
                              const std::string& pwd, std::string& signData, std::string alg,
                              std::string& base64Data, std::string& errText, int cryptoInterface,
                              int defaultSelect, int noCertErr);
  virtual int Pkcs7(std::string data, std::string& cert, std::string& finger, int detach,
                    std::string& signData, std::string alg, std::string& errText,
                    int cryptoInterface, int defaultSelect, int noCertErr);
  virtual int Pkcs7Silent(std::string data, std::string& cert, std::string& finger,
                          const std::string& pwd, int detach, std::string& signData,
                          std::string alg, std::string& errText, int cryptoInterface);

  // Verification: 0 when the signature verifies.
  virtual int Pkcs1Verify(std::string base64Data, std::string& cert, std::string& finger,
                          std::string signData, std::string alg, std::string& errText,
                          int cryptoInterface);
  virtual int Pkcs1VerifyDigest(std::string base64Data, std::string& cert, std::string& finger,
                                std::string signData, std::string alg, std::string& errText,
                                int cryptoInterface, int defaultSelect, int noCertErr);
  virtual int Pkcs7Verify(std::string signData, int detach, std::string& data,
                          std::string& base64Data, std::string& cert, std::string& errText);

  virtual int GetCertInfo(int keyUsage, std::string cert, std::string finger, CertInfo& info,
                          std::string& errText, int cryptoInterface, int defaultSelect,
                          std::string subjectContains, std::string issuerContains, int noCertErr);

  // Token devices and containers, through the control's token object. A failure leaves the
  // control's own text in errText (possibly empty). A PIN a page sends is never tried when the
  // token has one try left for it: that is refused with kErrPinLastTry, the try kept. Key pairs,
  // certificates and files change only after VerifyUserPin has logged the token in (the control
  // keeps the login).
  virtual int ChangeAdminPass(std::string sDeviceSN, const std::string& sOldPass,
                              const std::string& sNewPass, std::string& errText);
  virtual int DeleteContainer(std::string sDeviceSN, std::string sContainerName,
                              std::string& errText);
  virtual int ExportCFCAPKCS10(std::string sDeviceSN, std::string sContainerName, std::string sDN,
                               int bSign, std::string& sP10, std::string& errText);
  virtual int ExportPKCS10(std::string sDeviceSN, std::string sContainerName, std::string sDN,
                           int bSign, std::string& sP10, std::string& errText);
  virtual int ExportPubKey(std::string sDeviceSN, std::string sContainerName, int bSign,
                           std::string& sPubKey, std::string& errText);
  virtual int GenerateKeyPair(std::string sDeviceSN, std::string sContainerName, int iKeyType,
                              int bSign, std::string& errText);
  // An empty list is a failure the control explains (a token without containers included).
  virtual int GetAllContainerName(std::string sDeviceSN, std::string& sContainers,
                                  std::string& errText);
  virtual int GetAllDeviceSN(std::string& sDeviceSNs, std::string& errText);
  virtual int GetCertDn(std::string sDeviceSN, std::string& sCertDn, std::string& errText);
  // The count is written also when it is a failure (-1).
  virtual int GetContainerCount(std::string sDeviceSN, int& lConNum, std::string& errText);
  virtual int GetDeviceCount(int& lDevNum, std::string& errText);
  virtual int GetDeviceInfo(std::string sDeviceSN, int iType, std::string& sDeviceInfo,
                            std::string& errText);
  // The control's last error; a negative code is a failure of its own, explained by a second read.
  virtual int QuenlidaGetLastError(int& code, std::string& text);
  virtual int ImportEncCert(std::string sDeviceSN, std::string sContainerName, std::string sCert,
                            std::string sPriKeyCipher, std::string& errText);
  virtual int ImportSignCert(std::string sDeviceSN, std::string sContainerName, std::string sCert,
                             std::string& errText);
  // 0 exactly when the container exists.
  virtual int IsContainerExist(std::string sDeviceSN, std::string sContainerName,
                               std::string& errText);
  virtual int ReadFile(std::string sDeviceSN, std::string sFileName, std::string& sContent,
                       std::string& errText);
  virtual int UnlockUserPass(std::string sDeviceSN, const std::string& sAdminPass,
                             const std::string& sNewUserPass, std::string& errText);
  virtual int VerifyUserPin(std::string sDeviceSN, const std::string& sUserPin,
                            std::string& errText);
  virtual int WriteFile(std::string sDeviceSN, std::string sFileName, std::string sContent,
                        int bPrivate, std::string& errText);

  // Enrolment through the token's provider, which `tokenName` names. Each operation sets up an
  // enrolment object of its own; nothing set by one is seen by the next, so the three Put
  // operations keep nothing. The PIN rule of the token operations holds for userPIN too.
  virtual int CSP_GenerateCSR(std::string tokenName, std::string containerName,
                              const std::string& userPIN, std::string data, std::string& request,
                              std::string& errText);
  virtual int CSP_GenerateKeyPair(std::string tokenName, std::string containerName,
                                  const std::string& userPIN, int keyType, int keyBits,
                                  std::string& errText);
  virtual int CSP_GenerateP10(std::string tokenName, std::string containerName,
                              const std::string& userPIN, std::string xml, std::string& request,
                              std::string& errText);
  virtual int CSP_Install(std::string tokenName, std::string containerName,
                          const std::string& userPIN, std::string certa, std::string ekeyblob,
                          std::string certe, std::string& errText);
  virtual int CSP_RenewCertificate(std::string tokenName, std::string containerName,
                                   const std::string& userPIN, std::string certa, std::string certe,
                                   std::string& errText);
  // -1 when the key exists, 0 when it does not (the form pages have always been answered in),
  // else kErrInitControl or kErrUnknown.
  virtual int CSP_KeyExists(std::string tokenName, std::string containerName, int signFlag);
  virtual int CSP_PutTokenName(std::string tokenName, std::string& errText);
  virtual int CSP_PutContainerName(std::string containerName, std::string& errText);
  virtual int CSP_PutUserPin(const std::string& userPIN, std::string& errText);
  // Digital envelopes for a certificate, chosen as the silent signatures choose theirs (always
  // the control's dialog when neither cert nor finger names one). The envelope holds the Base64
  // text of data; base64Data is that text, and on opening envData is base64Data decoded.
  virtual int EnvSeal(std::string data, std::string alg, std::string& cert, std::string& finger,
                      std::string& base64Data, std::string& envData, std::string& errText,
                      int cryptoInterface);
  virtual int EnvOpen(std::string data, std::string& cert, std::string& finger,
                      std::string& envData, std::string& base64Data, std::string& errText,
                      int cryptoInterface);

  // File envelopes: the control reads srcFile and writes dstFile. The Ext pair streams, for
  // files of any size. The paths are used as given: the caller has checked them.
  virtual int EnvSealFile(std::string srcFile, std::string dstFile, std::string alg,
                          std::string& cert, std::string& finger, std::string& errText,
                          int cryptoInterface);
  virtual int EnvOpenFile(std::string srcFile, std::string dstFile, std::string& cert,
                          std::string& finger, std::string& errText, int cryptoInterface);
  virtual int ExtSealFile(std::string srcFile, std::string dstFile, std::string alg,
                          std::string& cert, std::string& finger, std::string& errText,
                          int cryptoInterface);
  virtual int ExtOpenFile(std::string srcFile, std::string dstFile, std::string& cert,
                          std::string& finger, std::string& errText, int cryptoInterface);

  // PKCS#1 signatures of a file's bytes; verification answers 0 when the signature verifies.
  virtual int Pkcs1File(std::string srcFile, std::string& cert, std::string& finger,
                        std::string& signData, const std::string& alg, std::string& errText,
                        int cryptoInterface);
  virtual int Pkcs1VerifyFile(std::string srcFile, std::string& cert, std::string& finger,
                              const std::string& signData, const std::string& alg,
                              std::string& errText, int cryptoInterface);

 private:
  // How a certificate is chosen when neither cert nor finger names one.
  struct CertChoice {
    // The full rule may take a single certificate without a dialog, or fail when there is none;
    // the plain rule always asks the user.
    bool fullRule = true;
    int keyUsage = 32;  // 32 for signing, 16 for envelopes
    int cryptoInterface = 0;
    int defaultSelect = 0;
    int noCertErr = 0;
    // Set when the caller has already handed the key usage and crypto interface to the
    // collection; the subject and issuer filters are then set before loading.
    bool filtersSet = false;
    std::string subjectContains;
    std::string issuerContains;
  };

  // The signing call and its own failure code and text.
  struct SignCall {
    enum Method { kPkcs1Sign, kPkcs1SignUtf8, kPkcs1SignDigest, kPkcs1SignBase64, kPkcs7Sign };
    enum Alg { kPutPkcs1Alg, kPutPkcs7Alg, kAlgToCall };
    Method method;
    Alg alg;
    int ownCode;
    const char* ownText;
  };

  // 0 with the chosen certificate, or the code of an early return (errText set when the
  // collection explains it).
  static int ChooseCertificate(const char* fn, quenlida_com::ICertCollectionX* collection,
                               const std::string& cert, const std::string& finger,
                               const CertChoice& choice,
                               platform::com::ComPtr<quenlida_com::ICertObjectX>* chosen,
                               std::string* errText);

  // The collection and the chosen certificate of an operation that uses it as `use` says. Named by
  // thumbprint or content, they may be kept ones (when `mayKeep`); `kept` is then the kept
  // certificate, else null. A collection made for the operation is handed to `prepare` first.
  int Choose(const char* fn, const std::string& cert, const std::string& finger,
             const CertChoice& choice, const controls::CertUse& use, bool mayKeep,
             const std::function<void(quenlida_com::ICertCollectionX*)>& prepare,
             platform::com::ComPtr<quenlida_com::ICertCollectionX>* collection,
             platform::com::ComPtr<quenlida_com::ICertObjectX>* chosen,
             controls::KeptCertificate** kept, std::string* errText);

  int Sign(const char* fn, const SignCall& call, const CertChoice& choice, const std::string& data,
           std::string& cert, std::string& finger, const std::string* pwd, int detach,
           std::string& signData, const std::string& alg, std::string* base64Data,
           std::string& errText);
  int Pkcs1VerifyWith(const char* fn, bool digest, const CertChoice& choice,
                      const std::string& base64Data, std::string& cert, std::string& finger,
                      const std::string& signData, const std::string& alg, std::string& errText);
  int Crypt(const char* fn, bool encrypting, const std::string& data, const std::string& alg,
            const std::string& key, const std::string& iv, std::string& result,
            std::string& errText);
  int CryptFile(const char* fn, bool encrypting, const std::string& srcFile,
                const std::string& dstFile, const std::string& alg, const std::string& key,
                const std::string& iv, std::string& errText);
  int Hash(const char* fn, bool file, const std::string& input, const std::string& alg,
           std::string& hash, std::string& errText);

  // The frame of the envelope and file operations: the collection, the plain choice with
  // `keyUsage`, `call` on the chosen certificate (0, or a failure code with its text), then
  // cert and finger from the certificate. `publish` hands the operation's own results out once
  // nothing can throw any more, so that an exception leaves every output as it came in.
  using CertCall = std::function<int(quenlida_com::ICertObjectX* chosen, std::string* failureText)>;
  int WithPlainChoice(const char* fn, int keyUsage, int cryptoInterface, std::string& cert,
                      std::string& finger, std::string& errText, const CertCall& call,
                      const std::function<void()>& publish);
  enum class FileCall { kEnvSeal, kEnvOpen, kExtSeal, kExtOpen };
  int EnvelopeFile(const char* fn, FileCall which, const std::string& srcFile,
                   const std::string& dstFile, const std::string* alg, std::string& cert,
                   std::string& finger, std::string& errText, int cryptoInterface);

  Keeping keeping_;
};
