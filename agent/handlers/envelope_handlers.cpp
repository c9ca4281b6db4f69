// Text envelopes and certificate information: they wait for the control adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::ParamKind;
using handlers::Read;
using handlers::Require;
using handlers::RequirePositive;

// Empty cert, alg and finger all pass, since Require covers only "data"; its code goes back to the
// caller without an answer being sent.
int CParseRequest::SOF_EnvSeal(std::string callback, Json::Value param) {
  // The test list and the step list are independent: a field only in the first is type-checked but
  // not read, so a new field belongs in both.
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("data"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("data")}};
  return handlers::RunPending(*this, "SOF_EnvSeal", callback, param, kChecks);
}

// Takes no alg, unlike SOF_EnvSeal; an alg that is sent anyway is ignored, whatever its type.
int CParseRequest::SOF_EnvOpen(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("data"), Read("cert"), Read("finger"), Read("cryptoInterface", ParamKind::kInt),
       Require("data")}};
  return handlers::RunPending(*this, "SOF_EnvOpen", callback, param, kChecks);
}

// With no Require step, empty search texts and zeros are all accepted. ReadInt turns a null
// keyUsage into 0, the same value as a 0 that was sent.
int CParseRequest::SOF_GetCertInfo(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"cert", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"subjectContains", ParamKind::kString},
       {"issuerContains", ParamKind::kString},
       {"keyUsage", ParamKind::kInt},
       {"cryptoInterface", ParamKind::kInt},
       {"defaultSelect", ParamKind::kInt},
       {"noCertErr", ParamKind::kInt}},
      {Read("cert"), Read("finger"), Read("subjectContains"), Read("issuerContains"),
       Read("keyUsage", ParamKind::kInt), Read("cryptoInterface", ParamKind::kInt),
       Read("defaultSelect", ParamKind::kInt), Read("noCertErr", ParamKind::kInt)}};
  return handlers::RunPending(*this, "SOF_GetCertInfo", callback, param, kChecks);
}
