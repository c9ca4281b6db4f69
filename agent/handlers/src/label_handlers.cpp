// Label printing: the label text is made from "sJson" and printed by the request's label-printing
// adapter. Labels carry personal data, so no record holds a label's text, only its length.
#include "control_handler.h"
#include "controls/label_print.h"
#include "core/request_handlers.h"
#include "handlers/handler_frame.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"

namespace {

using Print = int (CLabelPrintX::*)(std::string label, std::string& errText);

// A string goes to the printer as the page wrote it; an object, an array or nothing goes in the
// styled writer's form, with the page's characters as they are. False for a number or a boolean,
// which is no label.
bool MakeLabelText(const Json::Value& param, std::string* label) {
  Json::Value v = handlers::Lookup(param, "sJson");
  if (v.isString()) {
    *label = v.asString();
  } else if (v.isObject() || v.isNull() || v.isArray()) {
    *label = tarnwick::StyledJsonAnsi(v);
  } else {
    return false;
  }
  return true;
}

int RunPrint(CRequestHandlers& request, const char* handler, const std::string& callback,
             const Json::Value& param, Print print, bool logLength) {
  bool answered = false;
  try {
    handlers::LogStart(handler);
    std::string label;
    // A "param" that is no object holds no "sJson" either.
    if ((!param.isNull() && !param.isObject()) || !MakeLabelText(param, &label)) {
      handlers::LogHandlerRecord(handler, "parameter error " + std::to_string(tarnwick::kErrParam));
      answered = true;
      request.SendParamErrorMsg(callback);
      return 0;
    }
    // What the page sent is printed as it is specified, but a page that forgot "sJson" shows.
    if (handlers::Lookup(param, "sJson").isNull())
      handlers::LogHandlerRecord(handler, "no sJson: \"null\" is printed");
    else if (logLength)
      handlers::LogHandlerRecord(handler, "sJson of " + std::to_string(label.size()) + " bytes");
    std::string errorText;
    const int rc = (request.labelPrint().*print)(label, errorText);
    answered = true;
    if (rc == 0) {
      request.SendJsonMsg(callback, handlers::SuccessAnswer(Json::Value(0)));
      handlers::LogHandlerRecord(handler, "succeeded");
    } else {
      request.SendJsonMsg(callback, handlers::FailureAnswer(rc, errorText));
      handlers::LogHandlerRecord(handler, "failed " + std::to_string(rc));
    }
    return 0;
  } catch (...) {
    // An answer that has gone out stays the only one.
    if (answered) return 0;
    return tarnwick::kErrException;
  }
}

}  // namespace

int CRequestHandlers::Req_PrintLabel(std::string callback, Json::Value param) {
  return RunPrint(*this, "Req_PrintLabel", callback, param, &CLabelPrintX::PrintLabel, true);
}

// The password label carries a password: not even its length reaches the log.
int CRequestHandlers::Req_PrintPwdLabel(std::string callback, Json::Value param) {
  return RunPrint(*this, "Req_PrintPwdLabel", callback, param, &CLabelPrintX::PrintPwdLabel, false);
}
