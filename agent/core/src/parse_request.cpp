#include "core/parse_request.h"

#include <algorithm>
#include <string_view>

#include "core/com_apartment.h"
#include "core/http_reader.h"
#include "platform/ascii.h"
#include "platform/text.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"
#include "support/textconv.h"

CParseRequest::CParseRequest(SSL* ssl, int socket, bool isTls) {
  AttachConnection(ssl, socket, isTls);
}

CParseRequest::~CParseRequest() = default;

int CParseRequest::ParseMsg(std::string request, std::string* body) {
  if (platform::startsWith(request, "POST /netonex")) {
    kind_ = kNetonex;
  } else if (platform::startsWith(request, "POST /quenlida")) {
    kind_ = kQuenlida;
  } else {
    return -1;
  }
  std::size_t headerEnd = http::HeaderEnd(request);
  std::size_t length = 0;
  http::LengthField field =
      http::FindContentLength(std::string_view(request).substr(0, headerEnd), &length);
  if (field == http::LengthField::kConflicting) return kBadFraming;
  if (field != http::LengthField::kValid) return -1;
  if (headerEnd == std::string::npos) return tarnwick::kErrException;
  const std::size_t total = request.size();
  std::size_t start;
  if (headerEnd + 4 + length == total) {
    start = total - length;
  } else if (headerEnd + 6 + length == total) {
    // A client that adds a line end after its body: the JSON reader skips it as white space.
    start = total - length - 2;
  } else {
    return tarnwick::kErrException;
  }
  request.erase(0, start);
  *body = std::move(request);
  // Bytes that are no UTF-8 would reach the control as replacement characters: what it signed or
  // hashed would not be what the page sent.
  if (!tarnwick::IsValidUtf8(*body)) return tarnwick::kErrNotUtf8;
  // The body is read up to its first zero byte, as it always was.
  body->resize(std::min(body->find('\0'), body->size()));
  return tarnwick::Utf8JsonToAnsi(body) ? 0 : tarnwick::kErrNotUtf8;
}

int CParseRequest::ParsePostMsg(std::string request) {
  AllowPrivateNetwork(AsksForPrivateNetwork(request));
  SetCaller(CallerOf(request));
  const std::size_t size = request.size();
  std::string body;
  int rc = ParseMsg(std::move(request), &body);
  if (rc == kBadFraming) {
    TW_LOG("CParseRequest::ParsePostMsg", "Content-Length headers that differ");
    SendBadRequest();
    return 0;
  }
  if (rc == tarnwick::kErrNotUtf8) {
    TW_LOG("CParseRequest::ParsePostMsg", "body of %zu bytes is no UTF-8 text", size);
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
      if (DealRequst(std::move(body)) == -1) SendNetonexError(tarnwick::kErrEmptyData);
    } else {
      int r = DoOpreatMsg(std::move(body), std::string());
      if (r != 0) SendErrorMsg(std::string(), r == -1 ? tarnwick::kErrEmptyData : r);
    }
  }
  TW_LOG("CParseRequest::ParsePostMsg", "parseMsg sucess !");
  return 0;
}

void CParseRequest::SendFailMsg() {
  // A connection failure is no success: its status is 0 like every other failure's.
  SendJsonMsg(callback_,
              tarnwick::StyledJson(AnswerRecord(tarnwick::kErrServerConnection, FailMessage(), 0)));
}

bool CParseRequest::AsksForPrivateNetwork(const std::string& request) {
  // Only a preflight asks; its header block is all there is.
  if (!platform::startsWith(request, "OPTIONS ")) return false;
  std::string value;
  return http::HeaderValue(std::string_view(request).substr(0, http::HeaderEnd(request)),
                           "access-control-request-private-network", &value) &&
         platform::equalsNoCase(value, "true");
}
