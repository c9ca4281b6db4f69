#pragma once
// The agent's adapter of the NetONEX control. Each operation resolves the control's ProgIDs,
// creates its objects afresh, hands them the agent's debug and quiet settings, chooses a
// certificate where one is needed, calls the control and releases every object before it
// returns. It returns 0, an agent code, or the control's own code with the control's text in
// `error`. Outputs are filled as the operation goes; an exception (a failed COM call included)
// returns kErrUnknown and leaves what was filled. Texts are byte strings in the system ANSI code
// page. The caller must have initialised COM on its thread.
//
// The operations are virtual so that the action protocol can be tested with an adapter of the
// tests' own.
#include <functional>
#include <string>

class CNetOneX {
 public:
  // Repairs the control's registration; true when it was done, else the system error in `error`.
  using RepairFn = std::function<bool(long* error)>;

  // The initialisation value of the SM4 file cipher when the setting is absent.
  static constexpr const char* kDefaultSm4Iv = "5829173648291736";

  // Reads DEBUG, QUIET and SM4IV of section SYSTEM of `cfgFile`, by default config\cfg.ini
  // beside the program.
  explicit CNetOneX(RepairFn repair, const std::string& cfgFile = std::string());
  virtual ~CNetOneX();
  CNetOneX(const CNetOneX&) = delete;
  CNetOneX& operator=(const CNetOneX&) = delete;

  int debug() const { return debug_; }
  int quiet() const { return quiet_; }
  const std::string& sm4Iv() const { return sm4Iv_; }

  virtual int Pkcs1(std::string& cert, std::string data, std::string& signData, std::string& error);
  virtual int Pkcs1Verify(std::string certText, std::string lookupText, std::string data,
                          std::string signature, std::string& error);
  virtual int GetCertSubject(std::string& subject, std::string& serial, std::string& notBefore,
                             std::string& notEnd, std::string& issuer, std::string& error);
  virtual int Pkcs7(std::string& cert, std::string data, std::string& signData, std::string& error);
  // The signed content goes to the control only when *detached is 1.
  virtual int Pkcs7Verify(std::string signature, const int* detached, std::string signedContent,
                          std::string& error);
  virtual int EncryptData(std::string data, std::string& encData, std::string& error);
  // With decodeBase64 1 the control's text is Base64-decoded; otherwise it is given as it came.
  virtual int DecryptData(std::string data, std::string& result, int decodeBase64,
                          std::string& error);
  virtual int SkfTokenInfo(std::string& name, std::string& manufacturer, std::string& serialNumber,
                           std::string& hwVersion, std::string& firmwareVersion,
                           std::string& providerModuleName, std::string& error);
  virtual int SelectCertificate(int certType, int defaultSelect, std::string& subject,
                                std::string& serialNumberHex, std::string& thumbprint,
                                std::string& content, std::string& keyId, std::string& notBefore,
                                std::string& notAfter, std::string& issuer,
                                std::string& issuerKeyId, std::string& error);
  virtual int Pkcs1File(std::string filePath, int defaultSelect, std::string& cert,
                        std::string& signData, std::string& error);
  virtual int Pkcs1FileVerify(std::string filePath, std::string signature, std::string cert,
                              std::string& error);
  virtual int Base64Encode(std::string data, std::string& text);
  virtual int Base64Decode(std::string text, std::string& data);
  virtual int EnvSeal(std::string data, std::string cert, std::string& envelope,
                      std::string& error);
  // With base64Result 0 the control's text is Base64-decoded; otherwise it is given as it came.
  virtual int EnvOpen(std::string envelope, std::string cert, std::string& data, int base64Result,
                      std::string& error);
  virtual int EnvSealFile(std::string srcFile, std::string cert, std::string dstFile,
                          std::string& error);
  virtual int EnvOpenFile(std::string srcFile, std::string cert, std::string dstFile,
                          std::string& error);
  // `key` is the SM4 key of the file as text; it is never logged.
  virtual int Sm4EncFile(std::string srcFile, std::string dstFile, std::string& key,
                         std::string& error);
  virtual int Sm4DecFile(std::string srcFile, std::string dstFile, std::string key,
                         std::string& error);

 private:
  int debug_ = 0;
  int quiet_ = 1;
  std::string sm4Iv_ = kDefaultSm4Iv;
  RepairFn repair_;
};
