// Text envelopes and certificate information.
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

// Only data is marked as required; the certificate may be named by cert, by finger or by neither
// as far as the checks go. The control then settles which one applies.
int CRequestHandlers::SOF_EnvSeal(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("data"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("data")}};
  return handlers::RunControlHandler(
      *this, "SOF_EnvSeal", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // cert and finger carry the request's values into the call, and the answer reads the same
        // variables afterwards, so the client learns what the control left in them. base64Data and
        // envData start empty and are outputs.
        std::string cert = v.text("cert"), finger = v.text("finger"), base64Data, envData;
        // base64Data comes before envData here, while EnvOpen takes them the other way round. Both
        // are strings, so a swap would compile and put each text under the other's name in the
        // answer.
        out->code = quenlida().EnvSeal(v.text("data"), v.text("alg"), cert, finger, base64Data,
                                       envData, out->errText, v.number("cryptoInterface"));
        if (out->code != 0) return;
        // The assignment yields a reference to out->result, so r is another name for it and the
        // lines below fill the answer directly. Without the ampersand r would be a copy and the
        // answer would stay an empty object.
        Json::Value& r = out->result = Json::Value(Json::objectValue);
        r["envData"] = envData;
        r["cert"] = cert;
        r["finger"] = finger;
        r["base64Data"] = base64Data;
      });
}

// The counterpart of SOF_EnvSeal. It takes no alg, either in the checks or in the call.
int CRequestHandlers::SOF_EnvOpen(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("data"), Read("cert"), Read("finger"), Read("cryptoInterface", ParamKind::kInt),
       Require("data")}};
  return handlers::RunControlHandler(
      *this, "SOF_EnvOpen", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        std::string cert = v.text("cert"), finger = v.text("finger"), envData, base64Data;
        // envData is the first output and base64Data the second, the reverse of EnvSeal.
        out->code = quenlida().EnvOpen(v.text("data"), cert, finger, envData, base64Data,
                                       out->errText, v.number("cryptoInterface"));
        // Nothing is copied from the output strings on failure, so partial contents cannot reach
        // the client.
        if (out->code != 0) return;
        Json::Value& r = out->result = Json::Value(Json::objectValue);
        r["envData"] = envData;
        r["cert"] = cert;
        r["base64Data"] = base64Data;
        r["finger"] = finger;
      });
}

// Describes one certificate, looked up by its text, its finger or the subject and issuer filters.
// Unlike the envelope handlers it answers neither cert nor finger: the reply consists of the
// fields of CertInfo.
int CRequestHandlers::SOF_GetCertInfo(std::string callback, Json::Value param) {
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
  // No parameter is required: with none the user chooses among the loaded certificates.
  return handlers::RunControlHandler(
      *this, "SOF_GetCertInfo", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        CertInfo info;
        // keyUsage comes first, and the two filters stand between defaultSelect and noCertErr,
        // which differs from the order of the Read entries. The subject filter precedes the issuer
        // filter; both are texts, so exchanging them would compile and search the wrong field.
        out->code = quenlida().GetCertInfo(v.number("keyUsage"), v.text("cert"), v.text("finger"),
                                           info, out->errText, v.number("cryptoInterface"),
                                           v.number("defaultSelect"), v.text("subjectContains"),
                                           v.text("issuerContains"), v.number("noCertErr"));
        // info is read only after code 0; on failure its fields are not relied on.
        if (out->code != 0) return;
        Json::Value& r = out->result = Json::Value(Json::objectValue);
        // The member names of the answer repeat the field names of CertInfo, capitals included.
        // Clients look them up by these strings, so renaming a field must not rename its key.
        r["Subject"] = info.Subject;
        r["ThumbprintSHA1"] = info.ThumbprintSHA1;
        r["ThumbprintMD5"] = info.ThumbprintMD5;
        r["Content"] = info.Content;
        r["SerialNumber"] = info.SerialNumber;
        r["Issuer"] = info.Issuer;
        r["Version"] = info.Version;
        r["SignatureAlgorithm"] = info.SignatureAlgorithm;
        r["NotBeforeSystemTime"] = info.NotBeforeSystemTime;
        r["NotAfterSystemTime"] = info.NotAfterSystemTime;
        r["DeviceSN"] = info.DeviceSN;
        // The validity limits are answered in two forms, SystemTime and Timestamp. Both are copied
        // from info; neither is computed from the other here.
        r["NotBeforeTimestamp"] = info.NotBeforeTimestamp;
        r["NotAfterTimestamp"] = info.NotAfterTimestamp;
      });
}
