/*
 * Runs a request through a fixed course driven by its Checks table: log the start, test the types,
 * then read and require values in table order. RunPending returns 0 once it has answered, and
 * returns a code without answering when a required value is empty or a reader throws on a value it
 * cannot use. A request that passes every check is answered with failure 8002 from
 * ControlNotAvailable. The start observer is the one piece of state shared between requests.
 */
#include "handlers/handler_frame.h"

#include <atomic>
#include <map>
#include <stdexcept>

#include "core/error_table.h"
#include "core/json_util.h"
#include "core/log.h"
#include "core/parse_request.h"

namespace handlers {

namespace {

std::atomic<StartObserver> g_startObserver{nullptr};

// A value that passes the type pass but holds nothing a handler could use.
class UnreadableParam : public std::runtime_error {
 public:
  explicit UnreadableParam(const char* key)
      : std::runtime_error(std::string("unreadable ") + key) {}
};

bool HasWrongType(const Json::Value& v, ParamKind kind) {
  switch (kind) {
    case ParamKind::kString:
      return IsJsonStringTypeError(v);
    case ParamKind::kInt:
      return IsJsonIntTypeError(v);
    case ParamKind::kLoose:
      return false;
  }
  // Reached only by a kind outside the enum, which then counts as wrong.
  return true;
}

// Stricter than HasWrongType: null is rejected for each kind, so a key tested in the kExact family
// must be present. Every kind but kString is held to the int rule.
bool HasExactType(const Json::Value& v, ParamKind kind) {
  if (kind == ParamKind::kString) return v.isString();
  return !v.empty() && !IsJsonIntTypeError(v);
}

std::string Answer(int code, const std::string& message, const Json::Value& result, int status) {
  Json::Value record(Json::objectValue);
  record["ErrorCode"] = code;
  record["ErrorMsg"] = message;
  record["Result"] = result;
  record["Status"] = status;
  return StyledJson(record);
}

void LogHandler(const char* handler, const char* what, int code) {
  CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | %s %d", handler, what, code);
}

}  // namespace

// The object test comes first because JsonCpp's get does not accept an array or a plain value. A
// missing key and an explicit null come back alike.
Json::Value Lookup(const Json::Value& param, const char* key) {
  if (!param.isObject()) return Json::Value();
  return param.get(key, Json::Value());
}

std::string ReadString(const Json::Value& param, const char* key) {
  Json::Value v = Lookup(param, key);
  if (v.isNull()) return std::string();
  // asString would turn 5 into "5", so numbers have to be stopped before it.
  if (!v.isString()) throw UnreadableParam(key);
  return v.asString();
}

int ReadInt(const Json::Value& param, const char* key) {
  Json::Value v = Lookup(param, key);
  if (v.isNull()) return 0;
  // After the null test, empty() catches [] and {}, which asInt cannot convert.
  if (v.empty() || IsJsonIntTypeError(v)) throw UnreadableParam(key);
  return v.asInt();
}

std::string ReadLooseString(const Json::Value& param, const char* key) {
  Json::Value v = Lookup(param, key);
  if (v.isNull()) return std::string();
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  throw UnreadableParam(key);
}

std::string SuccessAnswer(const Json::Value& result) { return Answer(0, std::string(), result, 1); }

// An empty text falls back to the table too, so code 8002 with the text cleared by
// ControlNotAvailable carries GetErrorMsg(8002).
std::string FailureAnswer(int code, const std::string& errorText) {
  // A control that says "成功" while failing tells the page nothing; the table's text does.
  const std::string message =
      errorText.empty() || errorText == "成功" ? GetErrorMsg(code) : errorText;
  return Answer(code, message, Json::Value(0), 0);
}

int ControlNotAvailable(std::string* errorText) {
  errorText->clear();
  return 8002;
}

void LogStart(const char* handler) {
  CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | start %s", handler, handler);
  // One load serves both the test and the call, so a reset to null in between cannot lead to a
  // null call.
  if (StartObserver observer = g_startObserver.load()) observer(handler);
}

void SetStartObserver(StartObserver observer) { g_startObserver = observer; }

int RunPending(CParseRequest& request, const char* handler, const std::string& callback,
               const Json::Value& param, const Checks& checks) {
  try {
    LogStart(handler);
    // A "param" that is no object has none of the method's parameters in a usable form.
    const bool paramUsable = param.isNull() || param.isObject() || checks.tested.empty();
    if (checks.family == Family::kExact) {
      // An array or number as param starts false when anything is to be tested, and the loop
      // leaves before its first lookup.
      bool ok = paramUsable;
      for (const Param& p : checks.tested) {
        if (!ok) break;
        ok = HasExactType(Lookup(param, p.key), p.kind);
      }
      if (!ok) {
        LogHandler(handler, "parameter error", 8100);
        request.SendParamErrorMsg(callback);
        return 0;
      }
    } else {
      bool ok = paramUsable;
      for (const Param& p : checks.tested) {
        if (!ok) break;
        ok = !HasWrongType(Lookup(param, p.key), p.kind);
      }
      if (!ok) {
        LogHandler(handler, "json type error", 8101);
        request.SendJsonMsg(callback, Answer(8101, GetErrorMsg(8101), Json::Value(0), 0));
        return 0;
      }
    }
    // Texts and numbers are kept apart, and operator[] creates "" or 0 for an absent key. So Read
    // must come before its Require, and Require on a key read as kInt would fail each time.
    std::map<std::string, std::string> strings;
    std::map<std::string, int> ints;
    for (const Step& step : checks.steps) {
      const char* key = step.param.key;
      switch (step.op) {
        case Step::kRead:
          if (step.param.kind == ParamKind::kInt) {
            ints[key] = ReadInt(param, key);
          } else if (step.param.kind == ParamKind::kLoose) {
            strings[key] = ReadLooseString(param, key);
          } else {
            strings[key] = ReadString(param, key);
          }
          break;
        case Step::kRequire:
          if (strings[key].empty()) {
            CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | %s is empty", handler, key);
            return step.code;
          }
          break;
        case Step::kRequirePositive:
          if (ints[key] <= 0) {
            CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | %s is not above 0", handler,
                                          key);
            return step.code;
          }
          break;
      }
    }
    std::string errorText;
    const int rc = ControlNotAvailable(&errorText);
    LogHandler(handler, "failed", rc);
    request.SendJsonMsg(callback, FailureAnswer(rc, errorText));
    return 0;
  } catch (...) {
    LogHandler(handler, "exception", 8023);
    return 8023;
  }
}

}  // namespace handlers
