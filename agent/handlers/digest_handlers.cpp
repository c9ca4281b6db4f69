// Digest signing and its verification: they wait for the control adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::ParamKind;
using handlers::Read;
using handlers::Require;
using handlers::RequirePositive;

// Only "data" has to be non-empty. Empty cert, finger, alg and pwd pass, as do zeros in the three
// number fields, so a request that names no certificate is not turned away by these checks.
int CParseRequest::SOF_Pkcs1Digest(std::string callback, Json::Value param) {
  // Require stands after all the reads, so an unreadable value in any field takes precedence over
  // empty data: with "data" empty and cryptoInterface unreadable, the result is 8023, not the code
  // of Require.
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"pwd", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt},
       {"defaultSelect", ParamKind::kInt},
       {"noCertErr", ParamKind::kInt}},
      {Read("data"), Read("cert"), Read("finger"), Read("alg"), Read("pwd"),
       Read("cryptoInterface", ParamKind::kInt), Read("defaultSelect", ParamKind::kInt),
       Read("noCertErr", ParamKind::kInt), Require("data")}};
  return handlers::RunPending(*this, "SOF_Pkcs1Digest", callback, param, kChecks);
}

// Accepts the same fields under the same rules as SOF_Pkcs1Digest, but from a table of its own, so
// a rule changed in one does not reach the other. The text is not decoded, and malformed Base64
// passes.
int CParseRequest::SOF_Pkcs1Base64(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"pwd", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt},
       {"defaultSelect", ParamKind::kInt},
       {"noCertErr", ParamKind::kInt}},
      {Read("data"), Read("cert"), Read("finger"), Read("alg"), Read("pwd"),
       Read("cryptoInterface", ParamKind::kInt), Read("defaultSelect", ParamKind::kInt),
       Read("noCertErr", ParamKind::kInt), Require("data")}};
  return handlers::RunPending(*this, "SOF_Pkcs1Base64", callback, param, kChecks);
}

// Checks only that the text is a non-empty string; whether it is valid UTF-8 is not looked at
// here.
int CParseRequest::SOF_Pkcs1Utf8String(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"pwd", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt},
       {"defaultSelect", ParamKind::kInt},
       {"noCertErr", ParamKind::kInt}},
      {Read("data"), Read("cert"), Read("finger"), Read("alg"), Read("pwd"),
       Read("cryptoInterface", ParamKind::kInt), Read("defaultSelect", ParamKind::kInt),
       Read("noCertErr", ParamKind::kInt), Require("data")}};
  return handlers::RunPending(*this, "SOF_Pkcs1Utf8String", callback, param, kChecks);
}

// The required text is "base64Data", not "data", and no pwd is read.
int CParseRequest::SOF_Pkcs1DigestVerify(std::string callback, Json::Value param) {
  // signData is read loosely and left out of the type list: true becomes "true", but the number 5
  // makes ReadLooseString throw and ends in 8023 instead of the 8101 that the listed fields give.
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"base64Data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt},
       {"defaultSelect", ParamKind::kInt},
       {"noCertErr", ParamKind::kInt}},
      {Read("base64Data"), Read("signData", ParamKind::kLoose), Read("cert"), Read("alg"),
       Read("finger"), Read("cryptoInterface", ParamKind::kInt),
       Read("defaultSelect", ParamKind::kInt), Read("noCertErr", ParamKind::kInt),
       Require("base64Data")}};
  return handlers::RunPending(*this, "SOF_Pkcs1DigestVerify", callback, param, kChecks);
}
