#include "core/request_answer.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "core/crash_handler.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/local_time.h"
#include "support/log.h"
#include "support/styled_parts.h"
#include "support/textconv.h"

namespace {

constexpr char kFailMessage[] = "服务连接错误，请重新尝试";

}  // namespace

struct CRequestAnswer::Wire {
  SSL* ssl = nullptr;
  int socket = -1;
  bool isTls = false;
  bool allowPrivateNetwork = false;
  // The crash handler's failure answer for a GET request, from the moment it is read until the
  // request's own answer is about to be written (a handler that crashes included).
  std::unique_ptr<CInFlightAnswer> inFlight;

  // Writes one run of bytes; `more` says that more of the answer follows at once.
  bool WriteAll(std::string_view bytes, bool more, std::size_t* written) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
      long n;
      if (isTls) {
        if (!ssl) break;
        n = SSL_write(ssl, bytes.data() + done, static_cast<int>(chunk));
      } else {
        if (socket < 0) break;
        // The header block and the body leave in full segments, not one small one each.
        n = ::send(socket, bytes.data() + done, chunk, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    *written += done;
    return done == bytes.size();
  }

  // The pieces in order; small neighbours go out together, a large piece from where it is.
  bool WritePieces(const std::vector<std::string_view>& pieces, std::size_t* written) {
    constexpr std::size_t kJoined = 16384;
    std::string pending;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const bool last = i + 1 == pieces.size();
      if (pieces[i].size() < kJoined) {
        pending.append(pieces[i]);
        if (!last && pending.size() < kJoined) continue;
        if (!WriteAll(pending, !last, written)) return false;
        pending.clear();
        continue;
      }
      if (!pending.empty()) {
        if (!WriteAll(pending, true, written)) return false;
        pending.clear();
      }
      if (!WriteAll(pieces[i], !last, written)) return false;
    }
    return true;
  }
};

CRequestAnswer::CRequestAnswer() : wire_(std::make_unique<Wire>()) {}

CRequestAnswer::~CRequestAnswer() = default;

void CRequestAnswer::AttachConnection(SSL* ssl, int socket, bool isTls) {
  wire_->ssl = isTls ? ssl : nullptr;
  wire_->socket = isTls ? -1 : socket;
  wire_->isTls = isTls;
}

void CRequestAnswer::AllowPrivateNetwork(bool allow) { wire_->allowPrivateNetwork = allow; }

void CRequestAnswer::GuardWithFailAnswer(const std::string& callback) {
  wire_->inFlight =
      std::make_unique<CInFlightAnswer>(wire_->socket, wire_->ssl, FailAnswerBytes(callback));
}

std::string CRequestAnswer::FailMessage() { return tarnwick::AnsiText(kFailMessage); }

std::string CRequestAnswer::FailAnswerBytes(const std::string& callback) {
  return BuildHttpAnswer(JsonpText(
      callback,
      tarnwick::StyledJson(AnswerRecord(tarnwick::kErrServerConnection, FailMessage(), 0))));
}

Json::Value CRequestAnswer::AnswerRecord(int32_t code, const std::string& message, int32_t status) {
  Json::Value record(Json::objectValue);
  record["ErrorCode"] = code;
  record["ErrorMsg"] = message;
  record["Result"] = 0;
  record["Status"] = status;
  return record;
}

void CRequestAnswer::SendErrorMsg(const std::string& callback, int32_t code) {
  SendJsonMsg(callback, tarnwick::StyledJson(AnswerRecord(code, tarnwick::GetErrorMsg(code), 0)));
}

void CRequestAnswer::SendParamErrorMsg(const std::string& callback) {
  SendJsonMsg(callback, tarnwick::StyledJson(AnswerRecord(
                            tarnwick::kErrParam, tarnwick::GetErrorMsg(tarnwick::kErrParam), 0)));
}

void CRequestAnswer::SendPartAckMsg(const std::string& callback) {
  SendJsonMsg(callback, tarnwick::StyledJson(AnswerRecord(0, std::string(), 2)));
}

int CRequestAnswer::SendNetonexError(int32_t code) {
  Json::Value answer(Json::objectValue);
  answer["ErrorString"] = tarnwick::GetErrorMsg(code);
  answer["resultCode"] = std::to_string(code);
  SendResponse(tarnwick::StyledJson(answer));
  return 0;
}

bool CRequestAnswer::IsPlainCallbackName(const std::string& callback) {
  if (callback.empty()) return false;
  for (char c : callback) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string CRequestAnswer::JsonpText(const std::string& callback, const std::string& text) {
  return IsPlainCallbackName(callback) ? callback + "(" + text + ")" : text;
}

void CRequestAnswer::SendJsonMsg(const std::string& callback, const std::string& text) {
  SendJsonParts(callback, {text});
}

void CRequestAnswer::SendJsonRecord(const std::string& callback, Json::Value record) {
  const tarnwick::StyledParts text(std::move(record));
  SendJsonParts(callback, text.Pieces());
}

void CRequestAnswer::SendJsonParts(const std::string& callback,
                                   std::vector<std::string_view> pieces) {
  if (!callback.empty() && !IsPlainCallbackName(callback)) {
    TW_LOG("CParseRequest::SendJsonMsg",
           "callback of %zu bytes is no plain name, answered without it", callback.size());
  }
  if (IsPlainCallbackName(callback)) {
    pieces.insert(pieces.begin(), {callback, "("});
    pieces.push_back(")");
  }
  SendPieces(pieces);
}

void CRequestAnswer::AddPrivateNetworkHeader(std::string* answer) {
  const std::size_t end = answer->find("\r\n\r\n");
  if (end != std::string::npos)
    answer->insert(end + 2, "Access-Control-Allow-Private-Network: true\r\n");
}

// Every connection carries one answer and is closed after it; "Connection: close" says so, as
// HTTP/1.1 asks of such a server, so that clients do not try to reuse it.
std::string CRequestAnswer::HttpAnswerHead(std::size_t bodySize) {
  const tarnwick::LocalTime now = tarnwick::LocalNow();
  const std::tm& tm = now.tm;
  char head[512];
  std::snprintf(head, sizeof head,
                "HTTP/1.1 200 OK\r\n%s\r\n%s\r\n%s\r\n%s\r\nContent-Type: %s\r\nContent-Length: "
                "%d\r\nTime: %u/%u/%u %u:%u:%u %u\r\nConnection: close\r\n\r\n",
                "Server: Apache-Coyote/1.1", "Access-Control-Allow-Origin: *",
                "Access-Control-Allow-Methods:POST",
                "Access-Control-Allow-Headers:x-requested-with,content-type",
                "application/json;charset=UTF-8", static_cast<int>(bodySize),
                static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec), now.millis);
  return head;
}

std::string CRequestAnswer::BuildHttpAnswer(const std::string& text) {
  std::string body = text + "\r\n";
  tarnwick::ConvertAnsiToUtf8(body);
  std::string head = HttpAnswerHead(body.size());
  std::string answer;
  answer.reserve(head.size() + body.size() + 2);
  answer += head;
  answer += body;
  answer += "\r\n";
  return answer;
}

namespace {

// True when the text is the same in UTF-8 as in the ANSI code page, and has no zero byte (where
// an answer's text ends): it may go to the wire without a conversion.
bool GoesOutAsItStands(std::string_view text, bool ansiIsUtf8) {
  if (text.find('\0') != std::string_view::npos) return false;
  return ansiIsUtf8 || std::none_of(text.begin(), text.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

void CRequestAnswer::SendPieces(const std::vector<std::string_view>& pieces) {
  TW_LOG("CParseRequest::SendResponse", "start send response");
  const bool ansiIsUtf8 = tarnwick::AnsiIsUtf8();
  std::size_t size = 0;
  bool asItStands = true;
  for (std::string_view piece : pieces) {
    size += piece.size();
    asItStands = asItStands && GoesOutAsItStands(piece, ansiIsUtf8);
  }
  if (!asItStands) {
    std::string text;
    text.reserve(size);
    for (std::string_view piece : pieces) text.append(piece);
    std::string answer = BuildHttpAnswer(text);
    std::string().swap(text);
    if (wire_->allowPrivateNetwork) AddPrivateNetworkHeader(&answer);
    TW_LOG("CParseRequest::SendResponse", "SendResponse: %zu", answer.size());
    Send({answer});
    return;
  }
  // The text's line end is counted in the body; one more line end follows it.
  std::string head = HttpAnswerHead(size + 2);
  if (wire_->allowPrivateNetwork) AddPrivateNetworkHeader(&head);
  TW_LOG("CParseRequest::SendResponse", "SendResponse: %zu", head.size() + size + 4);
  if (size < kWrittenInParts) {
    // A small answer goes out as one piece, without the list of parts.
    head.reserve(head.size() + size + 4);
    for (std::string_view piece : pieces) head.append(piece);
    head += "\r\n\r\n";
    Send({head});
    return;
  }
  std::vector<std::string_view> answer;
  answer.reserve(pieces.size() + 2);
  answer.push_back(head);
  answer.insert(answer.end(), pieces.begin(), pieces.end());
  answer.push_back("\r\n\r\n");
  Send(answer);
}

void CRequestAnswer::SendResponse(const std::string& text) { SendPieces({text}); }

void CRequestAnswer::SendBadRequest() {
  TW_LOG("CParseRequest::SendResponse", "request refused as malformed");
  Send({kBadRequestAnswer});
}

void CRequestAnswer::Send(const std::vector<std::string_view>& answer) {
  answered_ = true;
  // From here on this connection writes its own answer; the crash handler must leave it alone.
  wire_->inFlight.reset();
  std::size_t size = 0;
  for (std::string_view piece : answer) size += piece.size();
  std::size_t written = 0;
  if (wire_->isTls) {
    TW_LOG("CParseRequest::SendResponse", "Send https");
    if (!wire_->WritePieces(answer, &written)) {
      TW_LOG("CParseRequest::SendResponse", "SSL_Write ERROR!!! nSend=%zu, msgLength=%zu", written,
             size);
    }
  } else {
    TW_LOG("CParseRequest::SendResponse", "Send Http ");
    if (!wire_->WritePieces(answer, &written)) {
      TW_LOG("CParseRequest::SendResponse", "Socket Send ERROR!!! nSend=%zu, msgLength=%zu",
             written, size);
    }
  }
}
