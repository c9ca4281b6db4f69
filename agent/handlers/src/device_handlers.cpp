// Token devices and containers: they wait for the control adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::ParamKind;
using handlers::Read;
using handlers::Require;
using handlers::RequirePositive;

int CParseRequest::Req_ChangeAdminPass(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kExact,
                                        {{"sDeviceSN", ParamKind::kString},
                                         {"sOldPass", ParamKind::kString},
                                         {"sNewPass", ParamKind::kString}},
                                        {Read("sDeviceSN"), Read("sOldPass"), Read("sNewPass")}};
  return handlers::RunPending(*this, "Req_ChangeAdminPass", callback, param, kChecks);
}

int CParseRequest::Req_DeleteContainer(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"sContainerName", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sContainerName")}};
  return handlers::RunPending(*this, "Req_DeleteContainer", callback, param, kChecks);
}

int CParseRequest::Req_ExportCFCAPKCS10(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"sDN", ParamKind::kString},
       {"bSign", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("sDN"), Read("bSign", ParamKind::kInt)}};
  return handlers::RunPending(*this, "Req_ExportCFCAPKCS10", callback, param, kChecks);
}

int CParseRequest::Req_ExportPKCS10(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"sDN", ParamKind::kString},
       {"bSign", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("sDN"), Read("bSign", ParamKind::kInt)}};
  return handlers::RunPending(*this, "Req_ExportPKCS10", callback, param, kChecks);
}

int CParseRequest::Req_ExportPubKey(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"bSign", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("bSign", ParamKind::kInt)}};
  return handlers::RunPending(*this, "Req_ExportPubKey", callback, param, kChecks);
}

int CParseRequest::Req_GenerateKeyPair(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"bSign", ParamKind::kInt},
       {"iKeyType", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("bSign", ParamKind::kInt),
       Read("iKeyType", ParamKind::kInt)}};
  return handlers::RunPending(*this, "Req_GenerateKeyPair", callback, param, kChecks);
}

int CParseRequest::Req_GetAllContainerName(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact, {{"sDeviceSN", ParamKind::kString}}, {Read("sDeviceSN")}};
  return handlers::RunPending(*this, "Req_GetAllContainerName", callback, param, kChecks);
}

int CParseRequest::Req_GetAllDeviceSN(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kExact, {}, {}};
  return handlers::RunPending(*this, "Req_GetAllDeviceSN", callback, param, kChecks);
}

int CParseRequest::Req_GetCertDn(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact, {{"sDeviceSN", ParamKind::kString}}, {Read("sDeviceSN")}};
  return handlers::RunPending(*this, "Req_GetCertDn", callback, param, kChecks);
}

int CParseRequest::Req_GetContainerCount(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact, {{"sDeviceSN", ParamKind::kString}}, {Read("sDeviceSN")}};
  return handlers::RunPending(*this, "Req_GetContainerCount", callback, param, kChecks);
}

int CParseRequest::Req_GetDeviceCount(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kExact, {}, {}};
  return handlers::RunPending(*this, "Req_GetDeviceCount", callback, param, kChecks);
}

int CParseRequest::Req_GetDeviceInfo(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"iType", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("iType", ParamKind::kInt)}};
  return handlers::RunPending(*this, "Req_GetDeviceInfo", callback, param, kChecks);
}

int CParseRequest::Req_QuenlidaGetLastError(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kExact, {}, {}};
  return handlers::RunPending(*this, "Req_QuenlidaGetLastError", callback, param, kChecks);
}

int CParseRequest::Req_ImportEncCert(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"sCert", ParamKind::kString},
       {"sPriKeyCipher", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("sCert"), Read("sPriKeyCipher")}};
  return handlers::RunPending(*this, "Req_ImportEncCert", callback, param, kChecks);
}

int CParseRequest::Req_ImportSignCert(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kExact,
                                        {{"sDeviceSN", ParamKind::kString},
                                         {"sContainerName", ParamKind::kString},
                                         {"sCert", ParamKind::kString}},
                                        {Read("sDeviceSN"), Read("sContainerName"), Read("sCert")}};
  return handlers::RunPending(*this, "Req_ImportSignCert", callback, param, kChecks);
}

int CParseRequest::Req_IsContainerExist(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"sContainerName", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sContainerName")}};
  return handlers::RunPending(*this, "Req_IsContainerExist", callback, param, kChecks);
}

int CParseRequest::Req_ReadFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"sFileName", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sFileName")}};
  return handlers::RunPending(*this, "Req_ReadFile", callback, param, kChecks);
}

int CParseRequest::Req_UnlockUserPass(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sAdminPass", ParamKind::kString},
       {"sNewUserPass", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sAdminPass"), Read("sNewUserPass")}};
  return handlers::RunPending(*this, "Req_UnlockUserPass", callback, param, kChecks);
}

int CParseRequest::Req_VerifyUserPin(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"sUserPin", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sUserPin")}};
  return handlers::RunPending(*this, "Req_VerifyUserPin", callback, param, kChecks);
}

int CParseRequest::Req_WriteFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sFileName", ParamKind::kString},
       {"sContent", ParamKind::kString},
       {"bPrivate", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sFileName"), Read("sContent"), Read("bPrivate", ParamKind::kInt)}};
  return handlers::RunPending(*this, "Req_WriteFile", callback, param, kChecks);
}
