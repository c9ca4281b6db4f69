// Base64 of texts, in the ANSI code page and in UTF-8. The adapter answers from the agent's own
// codec when the control is missing, so these methods work on any PC.
#include "control_handler.h"
#include "controls/quenlida_new.h"
#include "core/request_handlers.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::Outcome;
using handlers::ParamKind;
using handlers::Read;
using handlers::ReadValues;
using handlers::Require;

namespace {

using Base64Operation = int (CQuenlidaNew::*)(std::string data, std::string& output,
                                              std::string& errText);

int RunBase64(CRequestHandlers& request, const char* handler, const std::string& callback,
              Json::Value& param, Base64Operation op, const char* member) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"data", ParamKind::kString}}, {Read("data"), Require("data")}};
  return handlers::RunControlHandler(
      request, handler, callback, param, kChecks,
      [&request, op, member](const Json::Value&, ReadValues& v, Outcome* out) {
        CQuenlidaNew& quenlida = request.quenlida();
        std::string output;
        // The text moves to the control, which frees it before its result is put in the record.
        out->code = (quenlida.*op)(std::move(v.text("data")), output, out->errText);
        if (out->code != 0) return;
        out->result = Json::Value(Json::objectValue);
        out->result[member] = output;
      });
}

}  // namespace

int CRequestHandlers::SOF_Base64String(std::string callback, Json::Value param) {
  return RunBase64(*this, "SOF_Base64String", callback, param, &CQuenlidaNew::Base64EncodeString,
                   "encodeData");
}

int CRequestHandlers::SOF_Base64UtfString(std::string callback, Json::Value param) {
  return RunBase64(*this, "SOF_Base64UtfString", callback, param,
                   &CQuenlidaNew::Base64EncodeUtf8String, "encodeData");
}

int CRequestHandlers::SOF_Base64Decode(std::string callback, Json::Value param) {
  return RunBase64(*this, "SOF_Base64Decode", callback, param, &CQuenlidaNew::Base64DecodeString,
                   "decodeData");
}

int CRequestHandlers::SOF_Base64UtfDecode(std::string callback, Json::Value param) {
  return RunBase64(*this, "SOF_Base64UtfDecode", callback, param,
                   &CQuenlidaNew::Base64DecodeUtf8String, "decodeData");
}
