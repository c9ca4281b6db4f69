#include "core/request_answer.h"

#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"

Json::Value CRequestAnswer::AnswerRecord(int32_t code, const std::string& message,
                                         int32_t status) {
  Json::Value record(Json::objectValue);
  record["ErrorCode"] = code;
  record["ErrorMsg"] = message;
  record["Result"] = 0;
  record["Status"] = status;
  return record;
}

void CRequestAnswer::SendResponse(const std::string& text) {
  answered_ = true;
  WriteAnswer(text);
}

void CRequestAnswer::SendErrorMsg(const std::string& callback, int32_t code) {
  SendJsonMsg(callback, tarnwick::StyledJson(AnswerRecord(code, tarnwick::GetErrorMsg(code), 0)));
}

void CRequestAnswer::SendParamErrorMsg(const std::string& callback) {
  SendJsonMsg(callback, tarnwick::StyledJson(AnswerRecord(
                            tarnwick::kErrParam, tarnwick::GetErrorMsg(tarnwick::kErrParam), 0)));
}

void CRequestAnswer::SendPartAckMsg(const std::string& callback) {
  SendJsonMsg(callback, tarnwick::StyledJson(AnswerRecord(0, std::string(), 2)));
}

int CRequestAnswer::SendNetonexError(int32_t code) {
  Json::Value answer(Json::objectValue);
  answer["ErrorString"] = tarnwick::GetErrorMsg(code);
  answer["resultCode"] = std::to_string(code);
  SendResponse(tarnwick::StyledJson(answer));
  return 0;
}

bool CRequestAnswer::IsPlainCallbackName(const std::string& callback) {
  if (callback.empty()) return false;
  for (char c : callback) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string CRequestAnswer::JsonpText(const std::string& callback, const std::string& text) {
  return IsPlainCallbackName(callback) ? callback + "(" + text + ")" : text;
}

void CRequestAnswer::SendJsonMsg(const std::string& callback, const std::string& text) {
  if (!callback.empty() && !IsPlainCallbackName(callback)) {
    TW_LOG("CParseRequest::SendJsonMsg",
           "callback of %zu bytes is no plain name, answered without it", callback.size());
  }
  SendResponse(JsonpText(callback, text));
}
