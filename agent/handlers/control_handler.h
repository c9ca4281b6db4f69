#pragma once
// The frame of a handler that carries its method out through one control operation: the type
// pass, the read pass with its required checks, the operation, and the one answer. Only the
// handler sources include it.
#include <json/json.h>

#include <functional>
#include <map>
#include <string>

#include "core/error_table.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

namespace handlers {

// The values of the read pass by key; a key that was not read gives "" or 0.
class ReadValues {
 public:
  std::string& text(const std::string& key) { return strings_[key]; }
  int& number(const std::string& key) { return ints_[key]; }

 private:
  std::map<std::string, std::string> strings_;
  std::map<std::string, int> ints_;
};

// What an operation leaves: code 0 with the result (an object, or 0 for a method without result
// fields); a failure code with the control's text; or, when refused, a code the caller answers
// (nothing has been sent then).
struct Outcome {
  int code = 0;
  std::string errText;
  Json::Value result{0};
  bool refused = false;
};

// Runs after the read pass. `param` is the request's own, for the reads a handler makes itself.
using ControlCall = std::function<void(const Json::Value& param, ReadValues& values, Outcome* out)>;

inline void LogHandlerRecord(const char* handler, const std::string& text) {
  CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | %s", handler, text.c_str());
}

// Returns the handler's result: 0 when it has answered, else the code the caller answers.
inline int RunControlHandler(CParseRequest& request, const char* handler,
                             const std::string& callback, const Json::Value& param,
                             const Checks& checks, const ControlCall& operation) {
  bool answered = false;
  try {
    LogStart(handler);
    // A "param" that is no object has none of the method's parameters in a usable form.
    bool typesOk = param.isNull() || param.isObject() || checks.tested.empty();
    for (const Param& p : checks.tested) {
      if (!typesOk) break;
      const Json::Value v = Lookup(param, p.key);
      if (p.kind == ParamKind::kString) typesOk = !IsJsonStringTypeError(v);
      if (p.kind == ParamKind::kInt) typesOk = !IsJsonIntTypeError(v);
    }
    if (!typesOk) {
      LogHandlerRecord(handler, "json type error 8101");
      answered = true;
      request.SendJsonMsg(callback, FailureAnswer(8101, GetErrorMsg(8101)));
      return 0;
    }
    ReadValues values;
    for (const Step& step : checks.steps) {
      const char* key = step.param.key;
      switch (step.op) {
        case Step::kRead:
          if (step.param.kind == ParamKind::kInt)
            values.number(key) = ReadInt(param, key);
          else if (step.param.kind == ParamKind::kLoose)
            values.text(key) = ReadLooseString(param, key);
          else
            values.text(key) = ReadString(param, key);
          break;
        case Step::kRequire:
          if (values.text(key).empty()) {
            LogHandlerRecord(handler, std::string(key) + " is empty");
            return step.code;
          }
          break;
        case Step::kRequirePositive:
          if (values.number(key) <= 0) {
            LogHandlerRecord(handler, std::string(key) + " is not above 0");
            return step.code;
          }
          break;
      }
    }
    Outcome out;
    operation(param, values, &out);
    if (out.refused) {
      LogHandlerRecord(handler, "refused " + std::to_string(out.code));
      return out.code;
    }
    if (out.code == 0) {
      answered = true;
      request.SendJsonMsg(callback, SuccessAnswer(out.result));
      LogHandlerRecord(handler, "succeeded");
    } else {
      answered = true;
      request.SendJsonMsg(callback, FailureAnswer(out.code, out.errText));
      LogHandlerRecord(handler, "failed " + std::to_string(out.code));
    }
    return 0;
  } catch (...) {
    // An answer that has gone out stays the only one.
    if (answered) return 0;
    LogHandlerRecord(handler, "exception 8023");
    return 8023;
  }
}

}  // namespace handlers
