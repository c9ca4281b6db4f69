// Base64 of texts: they wait for the control adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::ParamKind;
using handlers::Read;
using handlers::Require;
using handlers::RequirePositive;

// Text that is empty passes the type and read steps, then Require returns its code and no answer
// goes to the callback.
int CParseRequest::SOF_Base64String(std::string callback, Json::Value param) {
  // Built on the first call and shared by later ones, so it must hold rules only, nothing taken
  // from a request.
  static const handlers::Checks kChecks{
      Family::kSof, {{"data", ParamKind::kString}}, {Read("data"), Require("data")}};
  return handlers::RunPending(*this, "SOF_Base64String", callback, param, kChecks);
}

// No UTF conversion happens here; only the name handed on differs from SOF_Base64String.
int CParseRequest::SOF_Base64UtfString(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"data", ParamKind::kString}}, {Read("data"), Require("data")}};
  return handlers::RunPending(*this, "SOF_Base64UtfString", callback, param, kChecks);
}

// The text is not tested for being Base64: "%%" passes these checks just as "YWJj" does.
int CParseRequest::SOF_Base64Decode(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"data", ParamKind::kString}}, {Read("data"), Require("data")}};
  return handlers::RunPending(*this, "SOF_Base64Decode", callback, param, kChecks);
}

int CParseRequest::SOF_Base64UtfDecode(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"data", ParamKind::kString}}, {Read("data"), Require("data")}};
  return handlers::RunPending(*this, "SOF_Base64UtfDecode", callback, param, kChecks);
}
