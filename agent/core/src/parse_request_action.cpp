// The action protocol of "POST /netonex".
#include "core/agent_state.h"
#include "core/parse_request.h"
#include "platform/ascii.h"
#include "support/errors.h"
#include "support/log.h"

namespace {

struct ActionRow {
  const char* name;
  int (CParseRequest::*handler)();
};

// Compared in this order, without regard to ASCII letter case. The actions carried out through
// the signing control join this table with their adapter; until then they are unknown names.
const ActionRow kActions[] = {
    {"version", &CParseRequest::NetonexVersion},
};

}  // namespace

int CParseRequest::DealRequst(std::string body) {
  TW_LOG("CParseRequest::DealRequst", "request of %zu bytes", body.size());
  try {
    if (body.empty()) return NetonexVersion();
    if (!tarnwick::ParseJsonText(body, &root_) || root_.isNull() || !root_.isObject()) {
      return SendNetonexError(tarnwick::kErrUnknownRequest);
    }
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
    return SendNetonexError(tarnwick::kErrUnknown);
  } catch (...) {
    TW_LOG("CParseRequest::DealRequst", "unknown exception");
    return SendNetonexError(tarnwick::kErrUnknown);
  }
}

int CParseRequest::NetonexVersion() {
  Json::Value answer(Json::objectValue);
  answer["resultCode"] = 0;
  answer["version"] = tarnwick::Version();
  SendResponse(tarnwick::StyledJson(answer));
  return 0;
}
