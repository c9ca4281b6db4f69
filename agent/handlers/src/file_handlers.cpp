// File envelopes and file signatures: they wait for the control adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::ParamKind;
using handlers::Read;
using handlers::Require;
using handlers::RequirePositive;

int CParseRequest::SOF_Pkcs1File(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("srcFile"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("srcFile")}};
  return handlers::RunPending(*this, "SOF_Pkcs1File", callback, param, kChecks);
}

int CParseRequest::SOF_Pkcs1FileVerify(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"signData", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("srcFile"), Read("signData"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("srcFile")}};
  return handlers::RunPending(*this, "SOF_Pkcs1FileVerify", callback, param, kChecks);
}

int CParseRequest::SOF_EnvSealFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"dstFile", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("srcFile"), Read("dstFile"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("srcFile"), Require("dstFile")}};
  return handlers::RunPending(*this, "SOF_EnvSealFile", callback, param, kChecks);
}

int CParseRequest::SOF_EnvOpenFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"dstFile", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("srcFile"), Read("dstFile"), Read("cert"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("srcFile"), Require("dstFile")}};
  return handlers::RunPending(*this, "SOF_EnvOpenFile", callback, param, kChecks);
}

int CParseRequest::SOF_ExtSealFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"dstFile", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("srcFile"), Read("dstFile"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("srcFile"), Require("dstFile")}};
  return handlers::RunPending(*this, "SOF_ExtSealFile", callback, param, kChecks);
}

int CParseRequest::SOF_ExtOpenFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"dstFile", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("srcFile"), Read("dstFile"), Read("cert"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("srcFile"), Require("dstFile")}};
  return handlers::RunPending(*this, "SOF_ExtOpenFile", callback, param, kChecks);
}
