#pragma once
// One request of one connection: parses the HTTP message, picks the protocol by the request line,
// and writes every answer the agent gives on that connection.
#include <json/json.h>
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/msg_part.h"
#include "support/json_util.h"

class CInFlightAnswer;
class CLabelPrintX;
class CNetOneX;
class CQuenlidaNew;

class CParseRequest {
 public:
  enum Kind { kNetonex = 0, kQuenlida = 1 };
  // A method handler: the JSONP callback (empty on the POST road) and its own copy of "param";
  // 0 when it has answered, else the code the caller answers.
  using Handler = int (CParseRequest::*)(std::string callback, Json::Value param);

  // Keeps `ssl` only for a TLS connection and `socket` only for a plain one; owns neither.
  CParseRequest(SSL* ssl, int socket, bool isTls);
  virtual ~CParseRequest();
  CParseRequest(const CParseRequest&) = delete;
  CParseRequest& operator=(const CParseRequest&) = delete;

  // The POST road; always answers. Returns 0.
  int ParsePostMsg(const std::string& request);
  // 0 with the body (converted to the ANSI code page), -1 for an unknown request line or no
  // usable Content-Length, kErrException when the header block or the body length does not fit,
  // kErrNotUtf8 when the body is no UTF-8 text.
  int ParseMsg(const std::string& request, std::string* body);

  // The GET road; always answers. Returns 1. `waitedPrevious` is given for the last part of a
  // message when the listener has waited for the parts before it: their joined text, empty when
  // they did not all come.
  int ParseGetMsg(const std::string& request, const std::string* waitedPrevious = nullptr);
  int DealGetRequest(const std::string& query, const std::string* waitedPrevious = nullptr);
  // The query of the request line, blanks removed.
  static std::string GetQuery(const std::string& request);
  static std::string GetUrlParam(const std::string& query, const std::string& key);
  static bool ParseGetParam(const std::string& query, CMsgPart* part);
  // True for the last part of a message of several parts, which needs the parts before it.
  static bool AwaitsEarlierParts(const CMsgPart& part);
  // Stores a part before the last and gives the empty string; gives the text of a last part.
  // A part the store refuses (over its bounds) gives the empty string and sets `refusal` to
  // the code to answer.
  static std::string SaveMsgPart(const CMsgPart& part, int* refusal = nullptr);
  // The whole message for its last part, after waiting a while for parts still on their way;
  // empty when it cannot be completed.
  static std::string DoLastMsg(const CMsgPart& part);
  static std::string GetPreCompleteMsg(const CMsgPart& part);
  // The failure answer's bytes, made before they may be needed by the crash handler.
  static std::string FailAnswerBytes(const std::string& callback);

  // The action protocol of "POST /netonex": 0 when answered, -1 when the caller must answer
  // kErrEmptyData.
  int DealRequst(std::string body);
  // The action handlers, in the order of the action table: 0 when answered, -1 when the caller
  // must answer kErrEmptyData.
  int NetonexPkcs1();
  int NetonexPkcs1Verify();
  int NetonexPkcs7();
  int NetonexPkcs7Verify();
  int NetonexEncryptData();
  int NetonexDecryptData();
  int NetonexVersion();
  int GetCertSubject();
  int SkfTokenInfo();
  int SelectCertificate();
  int Pkcs1File();
  int Pkcs1FileVerify();
  int Base64Encode();
  int Base64Decode();
  int EnvSeal();
  int EnvOpen();
  int EnvSealFile();
  int EnvOpenFile();
  int DESEncFile();
  int DESDecFile();
  // The request's NetONEX adapter, made at its first use (it reads its settings, which only the
  // NetONEX road needs); tests put one of their own in its place.
  CNetOneX& netonex();
  void UseNetonexAdapter(std::unique_ptr<CNetOneX> adapter);
  // The request's Quenlida and label-printing adapters (they hold no state); tests put ones of
  // their own in their places.
  CQuenlidaNew& quenlida() { return *quenlida_; }
  void UseQuenlidaAdapter(std::unique_ptr<CQuenlidaNew> adapter);
  CLabelPrintX& labelPrint() { return *labelPrint_; }
  void UseLabelPrintAdapter(std::unique_ptr<CLabelPrintX> adapter);

  // The method protocol: 0 when the handler has answered, else the code the caller answers.
  int DoOpreatMsg(const std::string& body, const std::string& callback);

  // The handlers of the method protocol, in the order of the method table.
  int SOF_Pkcs1String(std::string callback, Json::Value param);
  int SOF_Pkcs7String(std::string callback, Json::Value param);
  int SOF_EnvSeal(std::string callback, Json::Value param);
  int SOF_EnvOpen(std::string callback, Json::Value param);
  int SOF_GetCertInfo(std::string callback, Json::Value param);
  int SOF_GetVersion(std::string callback, Json::Value param);
  int SOF_Pkcs1Verify(std::string callback, Json::Value param);
  int SOF_Pkcs7Verify(std::string callback, Json::Value param);
  int SOF_Base64String(std::string callback, Json::Value param);
  int SOF_Base64UtfString(std::string callback, Json::Value param);
  int SOF_Base64Decode(std::string callback, Json::Value param);
  int SOF_Base64UtfDecode(std::string callback, Json::Value param);
  int SOF_Pkcs1File(std::string callback, Json::Value param);
  int SOF_Pkcs1FileVerify(std::string callback, Json::Value param);
  int SOF_EnvSealFile(std::string callback, Json::Value param);
  int SOF_EnvOpenFile(std::string callback, Json::Value param);
  int SOF_ExtSealFile(std::string callback, Json::Value param);
  int SOF_ExtOpenFile(std::string callback, Json::Value param);
  int SOF_HashString(std::string callback, Json::Value param);
  int SOF_HashFile(std::string callback, Json::Value param);
  int SOF_EncryptString(std::string callback, Json::Value param);
  int SOF_EncryptFile(std::string callback, Json::Value param);
  int SOF_DecryptString(std::string callback, Json::Value param);
  int SOF_DecryptFile(std::string callback, Json::Value param);
  int SOF_GeneralRandom(std::string callback, Json::Value param);
  int SOF_OpenFileDialog(std::string callback, Json::Value param);
  int SOF_SelectFolderDialog(std::string callback, Json::Value param);
  int SOF_Pkcs1Silent(std::string callback, Json::Value param);
  int SOF_Pkcs7Silent(std::string callback, Json::Value param);
  int SOF_Pkcs1Digest(std::string callback, Json::Value param);
  int SOF_Pkcs1Base64(std::string callback, Json::Value param);
  int SOF_Pkcs1Utf8String(std::string callback, Json::Value param);
  int SOF_Pkcs1DigestVerify(std::string callback, Json::Value param);
  int Req_ChangeAdminPass(std::string callback, Json::Value param);
  int Req_DeleteContainer(std::string callback, Json::Value param);
  int Req_ExportCFCAPKCS10(std::string callback, Json::Value param);
  int Req_ExportPKCS10(std::string callback, Json::Value param);
  int Req_ExportPubKey(std::string callback, Json::Value param);
  int Req_GenerateKeyPair(std::string callback, Json::Value param);
  int Req_GetAllContainerName(std::string callback, Json::Value param);
  int Req_GetAllDeviceSN(std::string callback, Json::Value param);
  int Req_GetCertDn(std::string callback, Json::Value param);
  int Req_GetContainerCount(std::string callback, Json::Value param);
  int Req_GetDeviceCount(std::string callback, Json::Value param);
  int Req_GetDeviceInfo(std::string callback, Json::Value param);
  int Req_QuenlidaGetLastError(std::string callback, Json::Value param);
  int Req_ImportEncCert(std::string callback, Json::Value param);
  int Req_ImportSignCert(std::string callback, Json::Value param);
  int Req_IsContainerExist(std::string callback, Json::Value param);
  int Req_ReadFile(std::string callback, Json::Value param);
  int Req_UnlockUserPass(std::string callback, Json::Value param);
  int Req_VerifyUserPin(std::string callback, Json::Value param);
  int Req_WriteFile(std::string callback, Json::Value param);
  int Req_PrintLabel(std::string callback, Json::Value param);
  int Req_PrintPwdLabel(std::string callback, Json::Value param);
  int CSP_GenerateCSR(std::string callback, Json::Value param);
  int CSP_GenerateKeyPair(std::string callback, Json::Value param);
  int CSP_GenerateP10(std::string callback, Json::Value param);
  int CSP_Install(std::string callback, Json::Value param);
  int CSP_KeyExists(std::string callback, Json::Value param);
  int CSP_RenewCertificate(std::string callback, Json::Value param);
  int CSP_PutTokenName(std::string callback, Json::Value param);
  int CSP_PutContainerName(std::string callback, Json::Value param);
  int CSP_PutUserPin(std::string callback, Json::Value param);

  void SendResponse(const std::string& text);
  void SendJsonMsg(const std::string& callback, const std::string& text);
  void SendErrorMsg(const std::string& callback, int32_t code);
  void SendParamErrorMsg(const std::string& callback);
  void SendPartAckMsg(const std::string& callback);
  void SendFailMsg();
  int SendNetonexError(int32_t code);

  // A preflight that asks whether a page of a public site may reach this loopback server
  // ("Access-Control-Request-Private-Network: true"); its answer then says it may.
  static bool AsksForPrivateNetwork(const std::string& request);
  static void AddPrivateNetworkHeader(std::string* answer);
  // True once an answer has gone out on the connection.
  bool answered() const { return answered_; }

  // A JSONP callback is written into the answer only when it is a plain script name, so a page
  // cannot make the agent answer with script of its choosing.
  static bool IsPlainCallbackName(const std::string& callback);
  // The HTTP answer's bytes as they go on the wire.
  static std::string BuildHttpAnswer(const std::string& text);

  int kind() const { return kind_; }
  const std::string& callback() const { return callback_; }

 private:
  static Json::Value AnswerRecord(int32_t code, const std::string& message, int32_t status);
  // The text as it goes out with `callback`: wrapped when the name is a plain one.
  static std::string JsonpText(const std::string& callback, const std::string& text);
  bool WriteAll(const std::string& bytes, long* written);

  Json::Value root_;
  std::string action_;
  std::unique_ptr<CNetOneX> netonex_;
  std::unique_ptr<CQuenlidaNew> quenlida_;
  std::unique_ptr<CLabelPrintX> labelPrint_;
  SSL* ssl_ = nullptr;
  int socket_ = -1;
  bool isTls_ = false;
  int kind_ = kNetonex;
  std::string callback_;
  // Set by the first answer: a request is answered once, whatever fails after that.
  bool answered_ = false;
  bool allowPrivateNetwork_ = false;
  // The crash handler's failure answer for a GET request, from the moment it is read until the
  // request's own answer is about to be written (a handler that crashes included).
  std::unique_ptr<CInFlightAnswer> inFlight_;
};
