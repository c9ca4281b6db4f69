#pragma once
// The steps every method handler shares: the parameter type pass, the read pass with its required
// checks, and the one answer a handler sends. Handlers describe their parameters; the frame runs
// them in the order the pages have always been answered in.
#include <json/json.h>

#include <string>
#include <vector>

#include "support/errors.h"

class CRequestHandlers;

namespace handlers {

enum class ParamKind {
  kString,  // null, [], {} or a string; reads "" for absent or null
  kInt,     // null, [], {} or a plain 32-bit integer; reads 0 for absent or null
  kLoose,   // not type-tested; true/false read as text, a number, array or object cannot be read
};

struct Param {
  const char* key;
  ParamKind kind;
};

// One step of the read pass: reads a parameter, or refuses the request with `code` when an
// already read parameter is empty (strings) or not above 0 (ints).
struct Step {
  enum Op { kRead, kRequire, kRequirePositive } op;
  Param param;
  int code;
};
inline Step Read(const char* key, ParamKind kind = ParamKind::kString) {
  return {Step::kRead, {key, kind}, 0};
}
inline Step Require(const char* key, int code = tarnwick::kErrEmptyData) {
  return {Step::kRequire, {key, ParamKind::kString}, code};
}
inline Step RequirePositive(const char* key, int code = tarnwick::kErrEmptyData) {
  return {Step::kRequirePositive, {key, ParamKind::kInt}, code};
}

enum class Family {
  kSof,    // wrong JSON type: the kErrJsonType answer; absent and null are accepted
  kExact,  // every parameter required with its exact JSON type; any failure: the kErrParam answer
};

struct Checks {
  Family family;
  std::vector<Param> tested;  // the type pass, in its order
  std::vector<Step> steps;    // the read pass with its required checks, in their order
};

// The value of `key`, null when absent; `param` must be an object or null.
const Json::Value& Lookup(const Json::Value& param, const char* key);
// The read pass of one parameter; throws for a value that cannot be read.
std::string ReadString(const Json::Value& param, const char* key);
int ReadInt(const Json::Value& param, const char* key);
std::string ReadLooseString(const Json::Value& param, const char* key);

// The answer record of a handler: success (Status 1) with `result` (an object, or 0 for a method
// without result fields), or failure of `code` with the control's text where it gave a real one,
// else a message that explains the code (with `textAsIs`, the text as it came).
std::string SuccessAnswer(const Json::Value& result);
Json::Value SuccessRecord(Json::Value result);
std::string FailureAnswer(int code, const std::string& errorText, bool textAsIs = false);

// Log record of a handler's start; the test hook sees every start with the handler's name.
void LogStart(const char* handler);
using StartObserver = void (*)(const char* handler);
void SetStartObserver(StartObserver observer);

}  // namespace handlers
