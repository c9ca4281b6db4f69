// The action protocol of "POST /netonex": its table and its dispatch.
#include "core/request_handlers.h"
#include "platform/ascii.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"
#include "support/textconv.h"

namespace {

struct ActionRow {
  const char* name;
  CRequestHandlers::ActionHandler handler;
};

#define TARNWICK_ACTION_ROW(name, handler) {name, &CRequestHandlers::handler},
const ActionRow kActions[] = {TARNWICK_REQUEST_ACTIONS(TARNWICK_ACTION_ROW)};
#undef TARNWICK_ACTION_ROW

}  // namespace

int CRequestHandlers::DealRequst(std::string body) {
  TW_LOG("CParseRequest::DealRequst", "request of %zu bytes", body.size());
  try {
    if (body.empty()) return NetonexVersion();
    if (!tarnwick::ParseJsonText(body, &root_) || root_.isNull() || !root_.isObject()) {
      return SendNetonexError(tarnwick::kErrUnknownRequest);
    }
    if (tarnwick::AnsiIsUtf8() ? !tarnwick::HoldsOnlyUtf8(root_)
                               : tarnwick::HasLoneSurrogateEscape(body)) {
      TW_LOG("CParseRequest::DealRequst", "a text of the request is no UTF-8");
      return SendNetonexError(tarnwick::kErrNotUtf8);
    }
    // The text has become the JSON value: a large request is not held twice while it is served.
    std::string().swap(body);
    action_ = tarnwick::ReadTextKey(root_, "action");
    // The name up to its first zero byte counts, as it always has.
    const std::string name = action_.c_str();
    for (const ActionRow& row : kActions) {
      if (platform::equalsNoCase(name, row.name)) return (this->*row.handler)();
    }
    TW_LOG("CParseRequest::DealRequst", "no action of that name (%zu bytes)", action_.size());
    return SendNetonexError(tarnwick::kErrUnknownRequest);
  } catch (const std::exception& e) {
    TW_LOG("CParseRequest::DealRequst", "exception: %s", e.what());
  } catch (...) {
    TW_LOG("CParseRequest::DealRequst", "unknown exception");
  }
  // An answer that has gone out stays the only one.
  if (answered()) return 0;
  return SendNetonexError(tarnwick::kErrUnknown);
}
