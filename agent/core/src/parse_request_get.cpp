// The GET road: method requests sent as JSONP query parts.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/agent_state.h"
#include "core/com_apartment.h"
#include "core/crash_handler.h"
#include "core/http_reader.h"
#include "core/msg_part_store.h"
#include "core/parse_request.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"
#include "support/textconv.h"

namespace {

int ToInt(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (...) {
    return 0;
  }
}

// Held around the dispatch of one GET message; a wait that times out goes on without it.
class RequestMutexHold {
 public:
  RequestMutexHold() {
    tarnwick::Mutex::WaitResult r = tarnwick::RequestMutex().Wait(tarnwick::Mutex::kWaitMs);
    obtained_ = r == tarnwick::Mutex::kObtained || r == tarnwick::Mutex::kAbandoned;
  }
  ~RequestMutexHold() {
    if (obtained_) tarnwick::RequestMutex().Release();
  }
  RequestMutexHold(const RequestMutexHold&) = delete;
  RequestMutexHold& operator=(const RequestMutexHold&) = delete;

 private:
  bool obtained_ = false;
};

}  // namespace

std::string CParseRequest::GetQuery(const std::string& request) {
  // The parts of a message may be megabytes long: the query is cut out once and not copied again.
  std::size_t lineEnd = request.find("\r\n");
  if (lineEnd == std::string::npos) return std::string();
  std::size_t first = request.find(' ');
  std::size_t last = request.rfind(' ', lineEnd);
  if (first >= lineEnd || last == std::string::npos || last <= first) return std::string();
  std::size_t from = first + 1;
  std::size_t mark = request.find('?', from);
  if (mark != std::string::npos && mark < last) from = mark + 1;
  std::string query = request.substr(from, last - from);
  query.erase(std::remove(query.begin(), query.end(), ' '), query.end());
  return query;
}

int CParseRequest::ParseGetMsg(const std::string& request, const std::string* waitedPrevious) {
  SetCaller(CallerOf(request));
  std::size_t length = 0;
  if (http::FindContentLength(std::string_view(request).substr(0, http::HeaderEnd(request)),
                              &length) == http::LengthField::kConflicting) {
    TW_LOG("CParseRequest::ParseGetMsg", "Content-Length headers that differ");
    SendBadRequest();
    return 1;
  }
  return DealGetRequest(GetQuery(request), waitedPrevious);
}

bool CParseRequest::AwaitsEarlierParts(const CMsgPart& part) {
  // An empty part reads as stored, whatever its number (SaveMsgPart gives no text for it).
  return part.total >= 2 && part.sort >= part.total - 1 && !part.part.empty();
}

std::string CParseRequest::GetUrlParam(const std::string& query, const std::string& key) {
  std::size_t at = query.find(key + "=");
  if (at == std::string::npos) return std::string();
  std::size_t from = at + key.size() + 1;
  std::size_t to = query.find('&', from);
  return query.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

bool CParseRequest::ParseGetParam(const std::string& query, CMsgPart* part) {
  part->sort = ToInt(GetUrlParam(query, "sort"));
  part->total = ToInt(GetUrlParam(query, "total"));
  part->sn = GetUrlParam(query, "sn");
  part->part = GetUrlParam(query, "part");
  part->callback = GetUrlParam(query, "callback");
  return true;
}

std::string CParseRequest::SaveMsgPart(const CMsgPart& part, int* refusal,
                                       const std::string& caller) {
  if (part.total >= 2 && part.sort < part.total - 1) {
    const int code = CMsgPartStore::Instance().Append(part, caller);
    if (refusal) *refusal = code;
    return std::string();
  }
  return part.part;
}

std::string CParseRequest::GetPreCompleteMsg(const CMsgPart& part) {
  return CMsgPartStore::Instance().TakeComplete(part);
}

std::string CParseRequest::DoLastMsg(const CMsgPart& part) {
  if (part.total <= 1) return part.part;
  // Parts sent at the same moment on other connections may still be on their way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string previous = GetPreCompleteMsg(part);
  for (int retry = 0; previous.empty() && retry < 100; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    previous = GetPreCompleteMsg(part);
  }
  if (previous.empty()) {
    TW_LOG("CParseRequest::DoLastMsg",
           "**********************Miss*****************Pre**************MSG***********");
    return std::string();
  }
  return previous + part.part;
}

int CParseRequest::DealGetRequest(const std::string& query, const std::string* waitedPrevious) {
  TW_LOG("CParseRequest::DealGetRequest", "0620 DealGetRequest: %zu", query.size());
  CMsgPart part;
  ParseGetParam(query, &part);
  callback_ = part.callback;
  // Should the agent crash while this request waits for its other parts, for the request mutex or
  // in its handler, its page still gets the failure answer.
  GuardWithFailAnswer(callback_);
  int refusal = 0;
  std::string text = SaveMsgPart(part, &refusal, caller());
  if (refusal != 0) {
    SendErrorMsg(callback_, refusal);
    return 1;
  }
  if (text.empty()) {
    SendPartAckMsg(callback_);
    return 1;
  }
  std::string message;
  if (waitedPrevious && AwaitsEarlierParts(part)) {
    if (!waitedPrevious->empty()) message = *waitedPrevious + part.part;
  } else {
    message = DoLastMsg(part);
  }
  if (message.empty()) {
    SendErrorMsg(callback_, tarnwick::kErrIncompleteMessage);
    return 1;
  }
  // The parts of one message together are bounded as one request is.
  if (message.size() > CMsgPartStore::kMaxMessageBytes) {
    SendErrorMsg(callback_, tarnwick::kErrMessageTooLarge);
    return 1;
  }
  // The decoded message carries the request's parameters, PINs among them: none is logged.
  message = tarnwick::UrlDecode(message);
  message = tarnwick::CBase64().DecodeString(message);
  if (!tarnwick::IsValidUtf8(message) || !tarnwick::Utf8JsonToAnsi(&message)) {
    TW_LOG("CParseRequest::DealGetRequest",
           "message of %zu bytes is no UTF-8 text of the code page", message.size());
    SendErrorMsg(callback_, tarnwick::kErrNotUtf8);
    return 1;
  }
  int r;
  {
    RequestMutexHold hold;
    CComApartment com;
    r = DoOpreatMsg(std::move(message), callback_);
  }
  if (r != 0) SendErrorMsg(callback_, r == -1 ? tarnwick::kErrEmptyData : r);
  return 1;
}
