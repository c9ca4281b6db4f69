#pragma once
// One request of one connection: parses the HTTP message, picks the protocol by the request line,
// and writes every answer the agent gives on that connection.
#include <json/json.h>
#include <openssl/types.h>

#include <cstdint>
#include <string>

#include "core/json_util.h"

class CParseRequest {
 public:
  enum Kind { kNetonex = 0, kQuenlida = 1 };

  // Keeps `ssl` only for a TLS connection and `socket` only for a plain one; owns neither.
  CParseRequest(SSL* ssl, int socket, bool isTls);
  virtual ~CParseRequest();
  CParseRequest(const CParseRequest&) = delete;
  CParseRequest& operator=(const CParseRequest&) = delete;

  // The POST road; always answers. Returns 0.
  int ParsePostMsg(const std::string& request);
  // 0 with the body (converted to the ANSI code page), -1 for an unknown request line or no
  // usable Content-Length, 8023 when the header block or the body length does not fit.
  int ParseMsg(const std::string& request, std::string* body);

  // The GET road; always answers. Returns 1.
  int ParseGetMsg(const std::string& request);
  int DealGetRequest(const std::string& query);
  static std::string GetUrlParam(const std::string& query, const std::string& key);

  // The action protocol of "POST /netonex": 0 when answered, -1 when the caller must answer 8008.
  int DealRequst(std::string body);
  int NetonexVersion();

  // The method protocol: 0 when the handler has answered, else the code the caller answers.
  int DoOpreatMsg(const std::string& body, const std::string& callback);

  void SendResponse(const std::string& text);
  void SendJsonMsg(const std::string& callback, const std::string& text);
  void SendErrorMsg(const std::string& callback, int32_t code);
  void SendParamErrorMsg(const std::string& callback);
  void SendPartAckMsg(const std::string& callback);
  void SendFailMsg();
  int SendNetonexError(int32_t code);

  // A JSONP callback is written into the answer only when it is a plain script name, so a page
  // cannot make the agent answer with script of its choosing.
  static bool IsPlainCallbackName(const std::string& callback);
  // The HTTP answer's bytes as they go on the wire.
  static std::string BuildHttpAnswer(const std::string& text);

  int kind() const { return kind_; }
  const std::string& callback() const { return callback_; }

 private:
  static Json::Value AnswerRecord(int32_t code, const std::string& message, int32_t status);
  bool WriteAll(const std::string& bytes, long* written);

  Json::Value root_;
  std::string action_;
  SSL* ssl_ = nullptr;
  int socket_ = -1;
  bool isTls_ = false;
  int kind_ = kNetonex;
  std::string callback_;
};
