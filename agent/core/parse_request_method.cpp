// The method protocol of "POST /quenlida" and of the GET messages.
#include "core/log.h"
#include "core/parse_request.h"

int CParseRequest::DoOpreatMsg(const std::string& body, const std::string& callback) {
  (void)callback;
  if (body.empty()) return 8015;
  Json::Value root;
  if (!ParseJsonText(body, &root) || root.isNull() || !root.isObject()) return 8001;
  // No method has a handler in this build: every method name is unknown to it.
  TW_LOG("CParseRequest::DoOpreatMsg", "no handler for the method");
  return 8001;
}
