// Certificate enrolment through a token's provider: they wait for the control adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"
#include "support/errors.h"

using handlers::Family;
using handlers::ParamKind;
using handlers::Read;
using handlers::Require;
using handlers::RequirePositive;

int CParseRequest::CSP_GenerateCSR(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kSof,
                                        {{"uniqid", ParamKind::kString},
                                         {"tokenName", ParamKind::kString},
                                         {"containerName", ParamKind::kString},
                                         {"userPIN", ParamKind::kString}},
                                        {Read("tokenName"), Read("containerName"), Read("userPIN"),
                                         Require("tokenName", tarnwick::kErrCspNameEmpty),
                                         Require("containerName", tarnwick::kErrCspNameEmpty),
                                         Read("data", ParamKind::kLoose), Require("data")}};
  return handlers::RunPending(*this, "CSP_GenerateCSR", callback, param, kChecks);
}

int CParseRequest::CSP_GenerateKeyPair(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"keyType", ParamKind::kInt},
       {"keyBits", ParamKind::kInt},
       {"tokenName", ParamKind::kString},
       {"containerName", ParamKind::kString},
       {"userPIN", ParamKind::kString}},
      {Read("keyType", ParamKind::kInt), Read("keyBits", ParamKind::kInt), Read("tokenName"),
       Read("containerName"), Read("userPIN"), Require("tokenName", tarnwick::kErrCspNameEmpty),
       Require("containerName", tarnwick::kErrCspNameEmpty)}};
  return handlers::RunPending(*this, "CSP_GenerateKeyPair", callback, param, kChecks);
}

int CParseRequest::CSP_GenerateP10(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"xml", ParamKind::kString},
       {"tokenName", ParamKind::kString},
       {"containerName", ParamKind::kString},
       {"userPIN", ParamKind::kString}},
      {Read("xml"), Read("tokenName"), Read("containerName"), Read("userPIN"),
       Require("tokenName", tarnwick::kErrCspNameEmpty),
       Require("containerName", tarnwick::kErrCspNameEmpty)}};
  return handlers::RunPending(*this, "CSP_GenerateP10", callback, param, kChecks);
}

int CParseRequest::CSP_Install(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"certa", ParamKind::kString},
       {"ekeyblob", ParamKind::kString},
       {"certe", ParamKind::kString},
       {"tokenName", ParamKind::kString},
       {"containerName", ParamKind::kString},
       {"userPIN", ParamKind::kString}},
      {Read("certa"), Read("ekeyblob"), Read("certe"), Read("tokenName"), Read("containerName"),
       Read("userPIN"), Require("tokenName", tarnwick::kErrCspNameEmpty),
       Require("containerName", tarnwick::kErrCspNameEmpty)}};
  return handlers::RunPending(*this, "CSP_Install", callback, param, kChecks);
}

int CParseRequest::CSP_KeyExists(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"signFlag", ParamKind::kInt}},
      {Read("signFlag", ParamKind::kInt), Read("tokenName", ParamKind::kLoose),
       Read("containerName", ParamKind::kLoose), Require("tokenName", tarnwick::kErrCspNameEmpty),
       Require("containerName", tarnwick::kErrCspNameEmpty)}};
  return handlers::RunPending(*this, "CSP_KeyExists", callback, param, kChecks);
}

int CParseRequest::CSP_RenewCertificate(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"certa", ParamKind::kString},
       {"certe", ParamKind::kString},
       {"tokenName", ParamKind::kString},
       {"containerName", ParamKind::kString},
       {"userPIN", ParamKind::kString}},
      {Read("certa"), Read("certe"), Read("tokenName"), Read("containerName"), Read("userPIN"),
       Require("tokenName", tarnwick::kErrCspNameEmpty),
       Require("containerName", tarnwick::kErrCspNameEmpty)}};
  return handlers::RunPending(*this, "CSP_RenewCertificate", callback, param, kChecks);
}

int CParseRequest::CSP_PutTokenName(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"TokenName", ParamKind::kString}}, {Read("TokenName")}};
  return handlers::RunPending(*this, "CSP_PutTokenName", callback, param, kChecks);
}

int CParseRequest::CSP_PutContainerName(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"ContainerName", ParamKind::kString}}, {Read("ContainerName")}};
  return handlers::RunPending(*this, "CSP_PutContainerName", callback, param, kChecks);
}

int CParseRequest::CSP_PutUserPin(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"UserPin", ParamKind::kString}}, {Read("UserPin")}};
  return handlers::RunPending(*this, "CSP_PutUserPin", callback, param, kChecks);
}
