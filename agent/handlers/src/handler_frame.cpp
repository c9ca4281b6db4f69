/*
 * Carries a control method from its parameters to its answer. RunControlHandler checks the JSON
 * types, runs the method's read and require steps into a ReadValues, hands that to the method's
 * operation and turns the Outcome into the record it sends. It returns 0 once the answering is
 * done here; a code from a failed require, a refused outcome or an exception goes back to the
 * caller with nothing sent. The lookup, answer and logging helpers also serve handlers that keep
 * their own frame.
 */
#include "handlers/handler_frame.h"

#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "control_handler.h"
#include "core/request_handlers.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"
#include "support/textconv.h"

namespace handlers {

namespace {

// Atomic because LogStart may read it on one thread while SetStartObserver replaces it on another;
// null means nobody is told.
std::atomic<StartObserver> g_startObserver{nullptr};

// A value that passes the type pass but holds nothing a handler could use.
class UnreadableParam : public std::runtime_error {
 public:
  // Names the key only, so that the request's value does not travel with the exception.
  explicit UnreadableParam(const char* key)
      : std::runtime_error(std::string("unreadable ") + key) {}
};

// A loose parameter passes here whatever it holds; ReadLooseString throws later on what it cannot
// turn into text, so that ends as kErrException, not kErrJsonType.
bool HasWrongType(const Json::Value& v, ParamKind kind) {
  switch (kind) {
    case ParamKind::kString:
      return tarnwick::IsJsonStringTypeError(v);
    case ParamKind::kInt:
      return tarnwick::IsJsonIntTypeError(v);
    case ParamKind::kLoose:
      return false;
  }
  return true;
}

// Null fails for both kinds of test, so a missing parameter is an error in the exact family. Any
// kind but kString is tested as an integer.
bool HasExactType(const Json::Value& v, ParamKind kind) {
  if (kind == ParamKind::kString) return v.isString();
  return !v.empty() && !tarnwick::IsJsonIntTypeError(v);
}

Json::Value Record(int code, const std::string& message, Json::Value result, int status) {
  Json::Value record(Json::objectValue);
  record["ErrorCode"] = code;
  record["ErrorMsg"] = message;
  record["Result"].swap(result);
  record["Status"] = status;
  return record;
}

void LogHandler(const char* handler, const char* what, int code) {
  tarnwick::CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | %s %d", handler, what,
                                          code);
}

}  // namespace

// The reference points into `param` or to the shared null, so it is good only while that member
// stays in place. find may be called only on an object or null, hence the test.
const Json::Value& Lookup(const Json::Value& param, const char* key) {
  const Json::Value* found = param.isObject() ? param.find(key, key + std::strlen(key)) : nullptr;
  return found ? *found : Json::Value::nullSingleton();
}

std::string ReadString(const Json::Value& param, const char* key) {
  const Json::Value& v = Lookup(param, key);
  if (v.isNull()) return std::string();
  // asString would quietly convert a number or a boolean, so anything but a string is stopped
  // first.
  if (!v.isString()) throw UnreadableParam(key);
  return v.asString();
}

int ReadInt(const Json::Value& param, const char* key) {
  const Json::Value& v = Lookup(param, key);
  if (v.isNull()) return 0;
  // Null has returned already, so empty() catches [] and {} here.
  if (v.empty() || tarnwick::IsJsonIntTypeError(v)) throw UnreadableParam(key);
  return v.asInt();
}

std::string ReadLooseString(const Json::Value& param, const char* key) {
  const Json::Value& v = Lookup(param, key);
  if (v.isNull()) return std::string();
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  throw UnreadableParam(key);
}

Json::Value SuccessRecord(Json::Value result) {
  return Record(0, std::string(), std::move(result), 1);
}

std::string SuccessAnswer(const Json::Value& result) {
  return tarnwick::StyledJson(SuccessRecord(result));
}

std::string FailureAnswer(int code, const std::string& errorText, bool textAsIs) {
  return tarnwick::StyledJson(Record(
      code, textAsIs ? errorText : tarnwick::FailureText(code, errorText), Json::Value(0), 0));
}

void LogStart(const char* handler) {
  tarnwick::CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | start %s", handler,
                                          handler);
  // Loaded once, so an observer cleared between the test and the call cannot lead to a call
  // through null.
  if (StartObserver observer = g_startObserver.load()) observer(handler);
}

void SetStartObserver(StartObserver observer) { g_startObserver = observer; }

int RunControlHandler(CRequestHandlers& request, const char* handler, const std::string& callback,
                      Json::Value& param, const Checks& checks, const ControlCall& operation) {
  // Set just before each send: if the send itself throws, the catch block must not report a code
  // that would bring a second answer.
  bool answered = false;
  try {
    LogStart(handler);
    // A "param" that is no object has none of the method's parameters in a usable form.
    bool typesOk = param.isNull() || param.isObject() || checks.tested.empty();
    for (const Param& p : checks.tested) {
      if (!typesOk) break;
      const Json::Value& v = Lookup(param, p.key);
      typesOk =
          checks.family == Family::kExact ? HasExactType(v, p.kind) : !HasWrongType(v, p.kind);
    }
    if (!typesOk) {
      answered = true;
      if (checks.family == Family::kExact) {
        LogHandler(handler, "parameter error", tarnwick::kErrParam);
        request.SendParamErrorMsg(callback);
      } else {
        LogHandler(handler, "json type error", tarnwick::kErrJsonType);
        request.SendJsonMsg(callback, FailureAnswer(tarnwick::kErrJsonType,
                                                    tarnwick::GetErrorMsg(tarnwick::kErrJsonType)));
      }
      return 0;
    }
    ReadValues values;
    // Steps run in written order, so the first unmet require decides the code, and a key must be
    // read before it is required.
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
    // A text is held once: what the read pass took leaves the parameters.
    for (const Step& step : checks.steps) {
      // Done after all steps, so that a key read twice is still found. Integers stay in `param`.
      if (step.op == Step::kRead && step.param.kind != ParamKind::kInt && param.isObject())
        param.removeMember(step.param.key);
    }
    Outcome out;
    operation(param, values, &out);
    if (out.refused) {
      LogHandler(handler, "refused", out.code);
      return out.code;
    }
    answered = true;
    if (out.code == 0) {
      request.SendJsonRecord(callback, SuccessRecord(std::move(out.result)));
      LogHandlerRecord(handler, "succeeded");
    } else {
      request.SendJsonMsg(callback, FailureAnswer(out.code, out.errText, out.textAsIs));
      LogHandler(handler, "failed", out.code);
    }
    return 0;
  } catch (...) {
    // An answer that has gone out stays the only one.
    if (answered) return 0;
    LogHandler(handler, "exception", tarnwick::kErrException);
    return tarnwick::kErrException;
  }
}

}  // namespace handlers
