#include "core/parse_request.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "controls/label_print.h"
#include "controls/netonex.h"
#include "controls/quenlida_new.h"
#include "core/com_apartment.h"
#include "core/crash_handler.h"
#include "core/http_reader.h"
#include "platform/ascii.h"
#include "platform/text.h"
#include "support/common.h"
#include "support/errors.h"
#include "support/local_time.h"
#include "support/log.h"
#include "support/textconv.h"

namespace {

constexpr char kFailMessage[] = "服务连接错误，请重新尝试";

}  // namespace

CParseRequest::CParseRequest(SSL* ssl, int socket, bool isTls)
    : quenlida_(std::make_unique<CQuenlidaNew>()),
      labelPrint_(std::make_unique<CLabelPrintX>()),
      ssl_(isTls ? ssl : nullptr),
      socket_(isTls ? -1 : socket),
      isTls_(isTls) {}

CParseRequest::~CParseRequest() = default;

CNetOneX& CParseRequest::netonex() {
  if (!netonex_) {
    netonex_ = std::make_unique<CNetOneX>(
        [](long* error) { return tarnwick::CCommon().RepairNetonexCom(error); });
  }
  return *netonex_;
}

void CParseRequest::UseNetonexAdapter(std::unique_ptr<CNetOneX> adapter) {
  netonex_ = std::move(adapter);
}

void CParseRequest::UseQuenlidaAdapter(std::unique_ptr<CQuenlidaNew> adapter) {
  quenlida_ = std::move(adapter);
}

void CParseRequest::UseLabelPrintAdapter(std::unique_ptr<CLabelPrintX> adapter) {
  labelPrint_ = std::move(adapter);
}

int CParseRequest::ParseMsg(const std::string& request, std::string* body) {
  if (platform::startsWith(request, "POST /netonex")) {
    kind_ = kNetonex;
  } else if (platform::startsWith(request, "POST /quenlida")) {
    kind_ = kQuenlida;
  } else {
    return -1;
  }
  std::size_t headerEnd = http::HeaderEnd(request);
  std::size_t length = 0;
  http::LengthField field = http::FindContentLength(
      headerEnd == std::string::npos ? request : request.substr(0, headerEnd), &length);
  if (field != http::LengthField::kValid) return -1;
  if (headerEnd == std::string::npos) return tarnwick::kErrException;
  const std::size_t total = request.size();
  if (headerEnd + 4 + length == total) {
    *body = request.substr(total - length);
  } else if (headerEnd + 6 + length == total) {
    // A client that adds a line end after its body: the JSON reader skips it as white space.
    *body = request.substr(total - length - 2);
  } else {
    return tarnwick::kErrException;
  }
  // Bytes that are no UTF-8 would reach the control as replacement characters: what it signed or
  // hashed would not be what the page sent.
  if (!tarnwick::IsValidUtf8(*body)) return tarnwick::kErrNotUtf8;
  tarnwick::ConvertUtf8ToAnsi(*body);
  return 0;
}

int CParseRequest::ParsePostMsg(const std::string& request) {
  allowPrivateNetwork_ = AsksForPrivateNetwork(request);
  std::string body;
  int rc = ParseMsg(request, &body);
  if (rc == tarnwick::kErrNotUtf8) {
    TW_LOG("CParseRequest::ParsePostMsg", "body of %zu bytes is no UTF-8 text", request.size());
    if (kind_ == kQuenlida)
      SendErrorMsg(std::string(), rc);
    else
      SendNetonexError(rc);
    return 0;
  }
  if (rc != 0) {
    TW_LOG("CParseRequest::ParsePostMsg", "parseMsg faild: nRet=%d", rc);
    SendNetonexError(tarnwick::kErrUnknownRequest);
    return 0;
  }
  {
    CComApartment com;
    if (kind_ == kNetonex) {
      if (DealRequst(body) == -1) SendNetonexError(tarnwick::kErrEmptyData);
    } else {
      int r = DoOpreatMsg(body, std::string());
      if (r != 0) SendErrorMsg(std::string(), r == -1 ? tarnwick::kErrEmptyData : r);
    }
  }
  TW_LOG("CParseRequest::ParsePostMsg", "parseMsg sucess !");
  return 0;
}

Json::Value CParseRequest::AnswerRecord(int32_t code, const std::string& message, int32_t status) {
  Json::Value record(Json::objectValue);
  record["ErrorCode"] = code;
  record["ErrorMsg"] = message;
  record["Result"] = 0;
  record["Status"] = status;
  return record;
}

void CParseRequest::SendErrorMsg(const std::string& callback, int32_t code) {
  SendJsonMsg(callback, tarnwick::StyledJson(AnswerRecord(code, tarnwick::GetErrorMsg(code), 0)));
}

void CParseRequest::SendParamErrorMsg(const std::string& callback) {
  SendJsonMsg(callback, tarnwick::StyledJson(AnswerRecord(
                            tarnwick::kErrParam, tarnwick::GetErrorMsg(tarnwick::kErrParam), 0)));
}

void CParseRequest::SendPartAckMsg(const std::string& callback) {
  SendJsonMsg(callback, tarnwick::StyledJson(AnswerRecord(0, std::string(), 2)));
}

void CParseRequest::SendFailMsg() {
  // A connection failure is no success: its status is 0 like every other failure's.
  SendJsonMsg(callback_, tarnwick::StyledJson(AnswerRecord(tarnwick::kErrServerConnection,
                                                           tarnwick::AnsiText(kFailMessage), 0)));
}

std::string CParseRequest::FailAnswerBytes(const std::string& callback) {
  return BuildHttpAnswer(
      JsonpText(callback, tarnwick::StyledJson(AnswerRecord(tarnwick::kErrServerConnection,
                                                            tarnwick::AnsiText(kFailMessage), 0))));
}

int CParseRequest::SendNetonexError(int32_t code) {
  Json::Value answer(Json::objectValue);
  answer["ErrorString"] = tarnwick::GetErrorMsg(code);
  answer["resultCode"] = std::to_string(code);
  SendResponse(tarnwick::StyledJson(answer));
  return 0;
}

bool CParseRequest::AsksForPrivateNetwork(const std::string& request) {
  // Only a preflight asks; its header block is all there is.
  if (!platform::startsWith(request, "OPTIONS ")) return false;
  static const char kName[] = "access-control-request-private-network:";
  const std::size_t headerEnd = http::HeaderEnd(request);
  const std::string_view head(request.data(),
                              headerEnd == std::string::npos ? request.size() : headerEnd);
  for (std::size_t pos = head.find('\n'); pos != std::string_view::npos;
       pos = head.find('\n', pos + 1)) {
    const std::string_view line = head.substr(pos + 1, head.find('\n', pos + 1) - pos - 1);
    if (!platform::startsWithNoCase(line, kName)) continue;
    std::string_view value = line.substr(sizeof kName - 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.remove_suffix(1);
    return platform::equalsNoCase(value, "true");
  }
  return false;
}

void CParseRequest::AddPrivateNetworkHeader(std::string* answer) {
  const std::size_t end = answer->find("\r\n\r\n");
  if (end != std::string::npos)
    answer->insert(end + 2, "Access-Control-Allow-Private-Network: true\r\n");
}

bool CParseRequest::IsPlainCallbackName(const std::string& callback) {
  if (callback.empty()) return false;
  for (char c : callback) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string CParseRequest::JsonpText(const std::string& callback, const std::string& text) {
  return IsPlainCallbackName(callback) ? callback + "(" + text + ")" : text;
}

void CParseRequest::SendJsonMsg(const std::string& callback, const std::string& text) {
  if (!callback.empty() && !IsPlainCallbackName(callback)) {
    TW_LOG("CParseRequest::SendJsonMsg",
           "callback of %zu bytes is no plain name, answered without it", callback.size());
  }
  SendResponse(JsonpText(callback, text));
}

// Every connection carries one answer and is closed after it; "Connection: close" says so, as
// HTTP/1.1 asks of such a server, so that clients do not try to reuse it.
std::string CParseRequest::BuildHttpAnswer(const std::string& text) {
  const tarnwick::LocalTime now = tarnwick::LocalNow();
  const std::tm& tm = now.tm;
  std::string body = text + "\r\n";
  tarnwick::ConvertAnsiToUtf8(body);
  char head[512];
  std::snprintf(head, sizeof head,
                "HTTP/1.1 200 OK\r\n%s\r\n%s\r\n%s\r\n%s\r\nContent-Type: %s\r\nContent-Length: "
                "%d\r\nTime: %u/%u/%u %u:%u:%u %u\r\nConnection: close\r\n\r\n",
                "Server: Apache-Coyote/1.1", "Access-Control-Allow-Origin: *",
                "Access-Control-Allow-Methods:POST",
                "Access-Control-Allow-Headers:x-requested-with,content-type",
                "application/json;charset=UTF-8", static_cast<int>(body.size()),
                static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec), now.millis);
  std::string answer;
  answer.reserve(body.size() + 512);
  answer += head;
  answer += body;
  answer += "\r\n";
  return answer;
}

bool CParseRequest::WriteAll(const std::string& bytes, long* written) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
    long n;
    if (isTls_) {
      if (!ssl_) break;
      n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(chunk));
    } else {
      if (socket_ < 0) break;
      n = ::send(socket_, bytes.data() + done, chunk, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
    }
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  *written = static_cast<long>(done);
  return done == bytes.size();
}

void CParseRequest::SendResponse(const std::string& text) {
  // From here on this connection writes its own answer; the crash handler must leave it alone.
  inFlight_.reset();
  answered_ = true;
  TW_LOG("CParseRequest::SendResponse", "start send response");
  std::string answer = BuildHttpAnswer(text);
  if (allowPrivateNetwork_) AddPrivateNetworkHeader(&answer);
  TW_LOG("CParseRequest::SendResponse", "SendResponse: %zu", answer.size());
  long written = 0;
  if (isTls_) {
    TW_LOG("CParseRequest::SendResponse", "Send https");
    if (!WriteAll(answer, &written)) {
      TW_LOG("CParseRequest::SendResponse", "SSL_Write ERROR!!! nSend=%ld, msgLength=%zu", written,
             answer.size());
    }
  } else {
    TW_LOG("CParseRequest::SendResponse", "Send Http ");
    if (!WriteAll(answer, &written)) {
      TW_LOG("CParseRequest::SendResponse", "Socket Send ERROR!!! nSend=%ld, msgLength=%zu",
             written, answer.size());
    }
  }
}
