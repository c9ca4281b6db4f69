#pragma once
// The answer of one request: what a handler needs of its connection. A request is answered once;
// its text goes out as an HTTP answer on the connection's socket or TLS session, which only the
// connection attaches and which is seen from nowhere else.
#include <json/json.h>
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CRequestAnswer {
 public:
  CRequestAnswer();
  virtual ~CRequestAnswer();
  CRequestAnswer(const CRequestAnswer&) = delete;
  CRequestAnswer& operator=(const CRequestAnswer&) = delete;

  void SendResponse(const std::string& text);
  void SendJsonMsg(const std::string& callback, const std::string& text);
  // The answer SendJsonMsg gives for the record's styled text; a long text of the record goes to
  // the wire from the record itself, so that a large answer is not copied into its text first.
  void SendJsonRecord(const std::string& callback, Json::Value record);
  void SendErrorMsg(const std::string& callback, int32_t code);
  void SendParamErrorMsg(const std::string& callback);
  void SendPartAckMsg(const std::string& callback);
  int SendNetonexError(int32_t code);
  // The one answer that is no answer record: a request whose framing cannot be told (two
  // Content-Length headers that differ) is refused as HTTP itself refuses it, and the connection
  // closes after it, as after every answer.
  void SendBadRequest();
  static constexpr const char* kBadRequestAnswer =
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

  // True once an answer has gone out on the connection.
  bool answered() const { return answered_; }

  // A JSONP callback is written into the answer only when it is a plain script name, so a page
  // cannot make the agent answer with script of its choosing.
  static bool IsPlainCallbackName(const std::string& callback);
  // The HTTP answer's bytes as they go on the wire.
  static std::string BuildHttpAnswer(const std::string& text);
  // Its header block, blank line included, for a body (in UTF-8) of `bodySize` bytes.
  static std::string HttpAnswerHead(std::size_t bodySize);
  // An answer of at least this many bytes whose text goes out as it stands is written in parts,
  // its header block first, instead of being assembled in one copy.
  static constexpr std::size_t kWrittenInParts = 64u * 1024u;
  static void AddPrivateNetworkHeader(std::string* answer);
  // The failure answer's bytes, made before they may be needed by the crash handler.
  static std::string FailAnswerBytes(const std::string& callback);

 protected:
  static Json::Value AnswerRecord(int32_t code, const std::string& message, int32_t status);
  // The text as it goes out with `callback`: wrapped when the name is a plain one.
  static std::string JsonpText(const std::string& callback, const std::string& text);
  // The text of the connection-failure answer, in the ANSI code page.
  static std::string FailMessage();

  // The connection's side: where the answer goes (`ssl` only for a TLS connection, `socket` only
  // for a plain one; owns neither), whether it carries the private-network header, and the
  // crash handler's failure answer for `callback` until the request's own answer is written.
  void AttachConnection(SSL* ssl, int socket, bool isTls);
  void AllowPrivateNetwork(bool allow);
  void GuardWithFailAnswer(const std::string& callback);

 private:
  // The answer whose text is `pieces` joined.
  void SendPieces(const std::vector<std::string_view>& pieces);
  // The JSON text `pieces` joined, wrapped in the callback when it is a plain name.
  void SendJsonParts(const std::string& callback, std::vector<std::string_view> pieces);
  void Send(const std::vector<std::string_view>& answer);
  struct Wire;
  std::unique_ptr<Wire> wire_;
  // Set by the first answer: a request is answered once, whatever fails after that.
  bool answered_ = false;
};
