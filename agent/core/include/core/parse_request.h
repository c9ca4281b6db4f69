#pragma once
// One request of one connection: parses the HTTP message, picks the protocol by the request line,
// and hands the body to the handlers of that protocol, which answer through the request's
// answer (core/request_answer.h).
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/msg_part.h"
#include "core/request_handlers.h"

// The connection's side: the request line, the body in the ANSI code page and the GET road's
// parts. The handlers' side (core/request_handlers.h) it derives from sees none of it.
class CParseRequest : public CRequestHandlers {
 public:
  enum Kind { kNetonex = 0, kQuenlida = 1 };

  // The answer goes to `ssl` for a TLS connection and to `socket` for a plain one; owns neither.
  CParseRequest(SSL* ssl, int socket, bool isTls);
  ~CParseRequest() override;
  CParseRequest(const CParseRequest&) = delete;
  CParseRequest& operator=(const CParseRequest&) = delete;

  // The POST road; always answers. Returns 0.
  int ParsePostMsg(std::string request);
  // 0 with the body (converted to the ANSI code page), -1 for an unknown request line or no
  // usable Content-Length, kErrException when the header block or the body length does not fit,
  // kErrNotUtf8 when the body is no UTF-8 text, or holds characters the code page lacks, and
  // kBadFraming when Content-Length headers differ. The body is taken out of `request` in place.
  static constexpr int kBadFraming = 400;
  int ParseMsg(std::string request, std::string* body);

  // The GET road; always answers (Content-Length headers that differ as ParsePostMsg does).
  // Returns 1. `waitedPrevious` is given for the last part of a message when the listener has
  // waited for the parts before it: their joined text, empty when they did not all come.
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
  // the code to answer. `caller` is who sent it (CallerOf, caller()).
  static std::string SaveMsgPart(const CMsgPart& part, int* refusal = nullptr,
                                 const std::string& caller = std::string());
  // The whole message for its last part, after waiting a while for parts still on their way;
  // empty when it cannot be completed.
  static std::string DoLastMsg(const CMsgPart& part);
  static std::string GetPreCompleteMsg(const CMsgPart& part);

  // The failure answer of a connection: status 0 like every other failure's.
  void SendFailMsg();

  // A preflight that asks whether a page of a public site may reach this loopback server
  // ("Access-Control-Request-Private-Network: true"); its answer then says it may.
  static bool AsksForPrivateNetwork(const std::string& request);

  // The caller of a request (see CRequestHandlers::caller) by its header block: the Origin
  // header; without one, the origin of the Referer; without either, a browser's request (one
  // with Sec-Fetch- headers, such as a script element's) is an anonymous page and anything else
  // a local program. An origin that is "null", malformed or given twice differently is an
  // anonymous page's.
  static std::string CallerOf(const std::string& request);

  int kind() const { return kind_; }
  const std::string& callback() const { return callback_; }

 private:
  int kind_ = kNetonex;
  std::string callback_;
};
