// Signing with a certificate of the user's token, and the verification of such signatures.
#include "control_handler.h"
#include "controls/quenlida_new.h"
#include "core/request_handlers.h"
#include "handlers/handler_frame.h"
#include "support/errors.h"

using handlers::Family;
using handlers::Outcome;
using handlers::ParamKind;
using handlers::Read;
using handlers::ReadValues;
using handlers::Require;

namespace {

Json::Value SignResult(const std::string& signData, const std::string& cert,
                       const std::string& finger) {
  Json::Value result(Json::objectValue);
  result["signData"] = signData;
  result["cert"] = cert;
  result["finger"] = finger;
  return result;
}

// Pages have long sent "cryptoInterface" and "detach" of PKCS#7 signing in forms that cannot be
// read; they sign with the value 0 instead of failing. The first unreadable one ends the reading.
void ReadPkcs7Options(const char* handler, const Json::Value& param, ReadValues& values) {
  int& cryptoInterface = values.number("cryptoInterface");
  int& detach = values.number("detach");
  cryptoInterface = 0;
  detach = 0;
  try {
    cryptoInterface = handlers::ReadInt(param, "cryptoInterface");
    detach = handlers::ReadInt(param, "detach");
  } catch (...) {
    handlers::LogHandlerRecord(handler, "PKCS7, cryptoInterface, nDetach type error");
  }
  if (detach != 0 && detach != 1) detach = 0;
}

}  // namespace

int CRequestHandlers::SOF_Pkcs1String(std::string callback, Json::Value param) {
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
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs1String", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        std::string cert = v.text("cert"), finger = v.text("finger"), signData, base64Data;
        out->code = quenlida().Pkcs1(v.text("data"), cert, finger, signData, v.text("alg"),
                                     base64Data, out->errText, v.number("cryptoInterface"),
                                     v.number("defaultSelect"), v.number("noCertErr"));
        if (out->code != 0) return;
        out->result = SignResult(signData, cert, finger);
        out->result["base64Data"] = base64Data;
      });
}

int CRequestHandlers::SOF_Pkcs7String(std::string callback, Json::Value param) {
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
      {Read("cert"), Read("finger"), Read("data"), Read("alg"), Require("data"),
       Read("defaultSelect", ParamKind::kInt), Read("noCertErr", ParamKind::kInt)}};
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs7String", callback, param, kChecks,
      [this](const Json::Value& p, ReadValues& v, Outcome* out) {
        ReadPkcs7Options("SOF_Pkcs7String", p, v);
        std::string cert = v.text("cert"), finger = v.text("finger"), signData;
        out->code = quenlida().Pkcs7(v.text("data"), cert, finger, v.number("detach"), signData,
                                     v.text("alg"), out->errText, v.number("cryptoInterface"),
                                     v.number("defaultSelect"), v.number("noCertErr"));
        if (out->code == 0) out->result = SignResult(signData, cert, finger);
      });
}

int CRequestHandlers::SOF_Pkcs1Silent(std::string callback, Json::Value param) {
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
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs1Silent", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        std::string cert = v.text("cert"), finger = v.text("finger"), signData, base64Data;
        out->code = quenlida().Pkcs1Silent(v.text("data"), cert, finger, v.text("pwd"), signData,
                                           v.text("alg"), base64Data, out->errText,
                                           v.number("cryptoInterface"));
        if (out->code != 0) return;
        out->result = SignResult(signData, cert, finger);
        out->result["base64Data"] = base64Data;
      });
}

int CRequestHandlers::SOF_Pkcs7Silent(std::string callback, Json::Value param) {
  // "defaultSelect" and "noCertErr" are type-tested as pages expect, but a silent signature never
  // shows the choice they steer, so they are not read.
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
      {Read("cert"), Read("finger"), Read("data"), Read("alg"), Read("pwd"), Require("data")}};
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs7Silent", callback, param, kChecks,
      [this](const Json::Value& p, ReadValues& v, Outcome* out) {
        ReadPkcs7Options("SOF_Pkcs7Silent", p, v);
        std::string cert = v.text("cert"), finger = v.text("finger"), signData;
        out->code = quenlida().Pkcs7Silent(v.text("data"), cert, finger, v.text("pwd"),
                                           v.number("detach"), signData, v.text("alg"),
                                           out->errText, v.number("cryptoInterface"));
        if (out->code == 0) out->result = SignResult(signData, cert, finger);
      });
}

int CRequestHandlers::SOF_Pkcs1Verify(std::string callback, Json::Value param) {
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
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs1Verify", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // The verdict is the answer: no result fields.
        std::string cert = v.text("cert"), finger = v.text("finger");
        out->code =
            quenlida().Pkcs1Verify(v.text("base64Data"), cert, finger, v.text("signData"),
                                   v.text("alg"), out->errText, v.number("cryptoInterface"));
      });
}

int CRequestHandlers::SOF_Pkcs7Verify(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"signData", ParamKind::kString}, {"data", ParamKind::kString}, {"detach", ParamKind::kInt}},
      {Read("signData"), Read("data"), Require("signData"), Read("detach", ParamKind::kInt)}};
  return handlers::RunControlHandler(*this, "SOF_Pkcs7Verify", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       std::string& data = v.text("data");
                                       const int detach = v.number("detach");
                                       if (detach == 1 && data.empty()) {
                                         // A detached signature cannot be checked without what it
                                         // signs.
                                         out->code = tarnwick::kErrP7DetachedData;
                                         out->refused = true;
                                         return;
                                       }
                                       std::string base64Data, cert;
                                       out->code =
                                           quenlida().Pkcs7Verify(v.text("signData"), detach, data,
                                                                  base64Data, cert, out->errText);
                                       if (out->code != 0) return;
                                       out->result = Json::Value(Json::objectValue);
                                       out->result["data"] = data;
                                       out->result["base64Data"] = base64Data;
                                       out->result["cert"] = cert;
                                     });
}
