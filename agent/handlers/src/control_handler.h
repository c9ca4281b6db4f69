#pragma once
// The frame of a handler that carries its method out through one control operation: the type
// pass, the read pass with its required checks, the operation, and the one answer. Only the
// handler sources include it.
#include <json/json.h>

#include <functional>
#include <map>
#include <string>

#include "core/request_handlers.h"
#include "handlers/handler_frame.h"
#include "support/log.h"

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
  // A code that is an answer pages read in their own way, not a failure to explain: its text
  // goes out as it is, even empty.
  bool textAsIs = false;
};

// Runs after the read pass. `param` is the request's own, for the reads a handler makes itself;
// the texts the read pass took have left it (a large text is held once, in `values`).
using ControlCall = std::function<void(const Json::Value& param, ReadValues& values, Outcome* out)>;

inline void LogHandlerRecord(const char* handler, const std::string& text) {
  tarnwick::CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | %s", handler, text.c_str());
}

// The frame of every handler: type pass, read pass with its required checks, the operation, and
// the one answer. Returns the handler's result: 0 when it has answered, else the code the caller
// answers.
int RunControlHandler(CRequestHandlers& request, const char* handler, const std::string& callback,
                      Json::Value& param, const Checks& checks, const ControlCall& operation);

}  // namespace handlers
