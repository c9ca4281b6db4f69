// The agent's configured version, the one method that needs no control.
#include "core/agent_state.h"
#include "core/request_handlers.h"
#include "handlers/handler_frame.h"
#include "support/errors.h"
#include "support/log.h"

int CRequestHandlers::SOF_GetVersion(std::string callback, Json::Value param) {
  (void)param;  // whatever the page sends, the answer is the same
  try {
    handlers::LogStart("SOF_GetVersion");
    Json::Value result(Json::objectValue);
    result["Version"] = tarnwick::Version();
    SendJsonMsg(callback, handlers::SuccessAnswer(result));
    TW_LOG("CParseRequest::SOF_GetVersion", "answered the version");
    return 0;
  } catch (...) {
    return tarnwick::kErrException;
  }
}
