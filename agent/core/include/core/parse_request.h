#pragma once
// One request of one connection: parses the HTTP message, picks the protocol by the request line,
// and writes every answer the agent gives on that connection.
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/msg_part.h"
#include "core/request_handlers.h"

class CInFlightAnswer;

// The connection's side: the request line, the body in the ANSI code page, the GET road's parts,
// and the bytes of the answer on the socket or TLS session. The handlers' side it derives from.
class CParseRequest : public CRequestHandlers {
 public:
  enum Kind { kNetonex = 0, kQuenlida = 1 };

  // Keeps `ssl` only for a TLS connection and `socket` only for a plain one; owns neither.
  CParseRequest(SSL* ssl, int socket, bool isTls);
  ~CParseRequest() override;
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

  // The failure answer of a connection: status 0 like every other failure's.
  void SendFailMsg();

  // A preflight that asks whether a page of a public site may reach this loopback server
  // ("Access-Control-Request-Private-Network: true"); its answer then says it may.
  static bool AsksForPrivateNetwork(const std::string& request);
  static void AddPrivateNetworkHeader(std::string* answer);
  // The HTTP answer's bytes as they go on the wire.
  static std::string BuildHttpAnswer(const std::string& text);

  int kind() const { return kind_; }
  const std::string& callback() const { return callback_; }

 private:
  void WriteAnswer(const std::string& text) override;
  bool WriteAll(const std::string& bytes, long* written);

  SSL* ssl_ = nullptr;
  int socket_ = -1;
  bool isTls_ = false;
  int kind_ = kNetonex;
  std::string callback_;
  bool allowPrivateNetwork_ = false;
  // The crash handler's failure answer for a GET request, from the moment it is read until the
  // request's own answer is about to be written (a handler that crashes included).
  std::unique_ptr<CInFlightAnswer> inFlight_;
};
