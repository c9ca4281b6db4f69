// Label printing: the label text is made from "sJson"; the printing waits for the label adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"

namespace {

// A string goes to the printer as the page wrote it; an object, an array or nothing goes in the
// writer's form. False for a number or a boolean, which is no label.
bool MakeLabelText(const Json::Value& param, std::string* label) {
  Json::Value v = handlers::Lookup(param, "sJson");
  if (v.isString()) {
    *label = v.asString();
  } else if (v.isObject() || v.isNull() || v.isArray()) {
    *label = tarnwick::StyledJson(v);
  } else {
    return false;
  }
  return true;
}

int PrintPending(CParseRequest& request, const char* handler, const std::string& callback,
                 const Json::Value& param, bool logLabel) {
  try {
    handlers::LogStart(handler);
    std::string label;
    if ((!param.isNull() && !param.isObject()) || !MakeLabelText(param, &label)) {
      tarnwick::CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | parameter error",
                                              handler);
      request.SendParamErrorMsg(callback);
      return 0;
    }
    if (logLabel) {
      tarnwick::CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | sJson=%s", handler,
                                              label.c_str());
    }
    std::string errorText;
    const int rc = handlers::ControlNotAvailable(&errorText);
    tarnwick::CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | failed %d", handler, rc);
    request.SendJsonMsg(callback, handlers::FailureAnswer(rc, errorText));
    return 0;
  } catch (...) {
    return tarnwick::kErrException;
  }
}

}  // namespace

int CParseRequest::Req_PrintLabel(std::string callback, Json::Value param) {
  return PrintPending(*this, "Req_PrintLabel", callback, param, true);
}

// The password label carries a password: no part of it reaches the log.
int CParseRequest::Req_PrintPwdLabel(std::string callback, Json::Value param) {
  return PrintPending(*this, "Req_PrintPwdLabel", callback, param, false);
}
