// The method protocol of "POST /quenlida" and of the GET messages: its table and its dispatch.
#include "handlers/method_table.h"

#include "platform/ascii.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"
#include "support/textconv.h"

namespace {

#define TARNWICK_METHOD_ROW(name, handler) {name, &CRequestHandlers::handler, #handler},
const CMethodRow kRows[] = {TARNWICK_REQUEST_METHODS(TARNWICK_METHOD_ROW)};
#undef TARNWICK_METHOD_ROW

}  // namespace

const CMethodRow* MethodTable(std::size_t* count) {
  *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

const CMethodRow* FindMethod(const std::string& method) {
  for (const CMethodRow& row : kRows) {
    // Only ASCII letters fold: a page's method name in any other script matches nothing.
    if (platform::equalsNoCase(row.name, method)) return &row;
  }
  return nullptr;
}

int CRequestHandlers::DoOpreatMsg(std::string body, const std::string& callback) {
  if (body.empty()) return tarnwick::kErrEmptyRequest;
  Json::Value root;
  if (!tarnwick::ParseJsonText(body, &root) || root.isNull() || !root.isObject())
    return tarnwick::kErrUnknownRequest;
  // A "\udc00" escape gives bytes that are no UTF-8; under another code page the texts are in it,
  // and the escapes, which are ASCII, are looked for in the request's text.
  if (tarnwick::AnsiIsUtf8() ? !tarnwick::HoldsOnlyUtf8(root)
                             : tarnwick::HasLoneSurrogateEscape(body))
    return tarnwick::kErrNotUtf8;
  // The text has become the JSON value: a large request is not held twice while it is served.
  std::string().swap(body);
  const Json::Value& method = root["method"];
  const CMethodRow* row = method.isString() ? FindMethod(method.asString()) : nullptr;
  if (!row) {
    TW_LOG("CParseRequest::DoOpreatMsg", "无法识别的请求");
    return tarnwick::kErrUnknownRequest;
  }
  // The parameters move to the handler (null when there are none).
  Json::Value param;
  if (root.isMember("param")) param.swap(root["param"]);
  return (this->*(row->handler))(callback, std::move(param));
}
