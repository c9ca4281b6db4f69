// Signing and verification: they wait for the control adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::ParamKind;
using handlers::Read;
using handlers::Require;
using handlers::RequirePositive;

// Describes the parameters and leaves the run to RunPending. "data" alone is required:
// {"data":null} passes the type pass, reads as "" and is then refused by Require("data") with
// kErrEmptyData.
int CParseRequest::SOF_Pkcs1String(std::string callback, Json::Value param) {
  // Built at the first call and shared by later ones, so it holds keys and kinds but no value of a
  // request. Require("data") has to follow Read("data"), since it tests the value already read.
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt},
       {"defaultSelect", ParamKind::kInt},
       {"noCertErr", ParamKind::kInt}},
      {Read("data"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Read("defaultSelect", ParamKind::kInt),
       Read("noCertErr", ParamKind::kInt), Require("data")}};
  return handlers::RunPending(*this, "SOF_Pkcs1String", callback, param, kChecks);
}

// An absent "detach", "cryptoInterface", "defaultSelect" or "noCertErr" reads as 0 and is not
// refused, so leaving one out equals sending 0.
int CParseRequest::SOF_Pkcs7String(std::string callback, Json::Value param) {
  // The type pass goes through its whole list before the first read: {"data":"","detach":"1"} is
  // answered with kErrJsonType, not with kErrEmptyData.
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"cert", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"data", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"detach", ParamKind::kInt},
       {"cryptoInterface", ParamKind::kInt},
       {"defaultSelect", ParamKind::kInt},
       {"noCertErr", ParamKind::kInt}},
      {Read("cert"), Read("finger"), Read("data"), Read("alg"), Read("detach", ParamKind::kInt),
       Read("cryptoInterface", ParamKind::kInt), Read("defaultSelect", ParamKind::kInt),
       Read("noCertErr", ParamKind::kInt), Require("data")}};
  return handlers::RunPending(*this, "SOF_Pkcs7String", callback, param, kChecks);
}

// Takes a "pwd" that SOF_Pkcs1String does not, and neither tests nor reads "defaultSelect" and
// "noCertErr". An absent or empty "pwd" reads as "" and is not refused by these checks.
int CParseRequest::SOF_Pkcs1Silent(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"pwd", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("data"), Read("cert"), Read("alg"), Read("finger"), Read("pwd"),
       Read("cryptoInterface", ParamKind::kInt), Require("data")}};
  return handlers::RunPending(*this, "SOF_Pkcs1Silent", callback, param, kChecks);
}

// Has the keys of SOF_Pkcs7String plus "pwd". A new typed parameter needs an entry in both lists:
// the first tests its type, the second reads it.
int CParseRequest::SOF_Pkcs7Silent(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"cert", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"data", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"pwd", ParamKind::kString},
       {"detach", ParamKind::kInt},
       {"cryptoInterface", ParamKind::kInt},
       {"defaultSelect", ParamKind::kInt},
       {"noCertErr", ParamKind::kInt}},
      {Read("cert"), Read("finger"), Read("data"), Read("alg"), Read("pwd"),
       Read("detach", ParamKind::kInt), Read("cryptoInterface", ParamKind::kInt),
       Read("defaultSelect", ParamKind::kInt), Read("noCertErr", ParamKind::kInt),
       Require("data")}};
  return handlers::RunPending(*this, "SOF_Pkcs7Silent", callback, param, kChecks);
}

// The required text here is "base64Data"; an absent "signData" or "cert" reads as "" and is not
// refused by these checks.
int CParseRequest::SOF_Pkcs1Verify(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"base64Data", ParamKind::kString},
       {"signData", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("base64Data"), Read("signData"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("base64Data")}};
  return handlers::RunPending(*this, "SOF_Pkcs1Verify", callback, param, kChecks);
}

// "signData" is the required one and "data" may be absent, since a PKCS#7 message can carry its
// content itself. An absent "detach" reads as 0.
int CParseRequest::SOF_Pkcs7Verify(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"signData", ParamKind::kString}, {"data", ParamKind::kString}, {"detach", ParamKind::kInt}},
      {Read("signData"), Read("data"), Read("detach", ParamKind::kInt), Require("signData")}};
  return handlers::RunPending(*this, "SOF_Pkcs7Verify", callback, param, kChecks);
}
