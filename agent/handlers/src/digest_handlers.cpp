// PKCS#1 signatures of a digest, of Base64 data and of a text's UTF-8 form, and the verification
// of a digest's signature.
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

// The three signing operations share their arguments.
using SignOperation = int (CQuenlidaNew::*)(std::string data, std::string& cert,
                                            std::string& finger, const std::string& pwd,
                                            std::string& signData, std::string alg,
                                            std::string& base64Data, std::string& errText,
                                            int cryptoInterface, int defaultSelect, int noCertErr);

// Signs nothing itself: it returns a callable that runs the chosen operation once
// RunControlHandler has the values ready. The request is captured by reference and the handler
// name as a bare pointer, so both must outlive the callable; the string literals passed below do.
// The member pointer is what tells the three signing handlers apart.
handlers::ControlCall SignWith(CRequestHandlers& request, const char* handler,
                               SignOperation operation) {
  return [&request, handler, operation](const Json::Value&, ReadValues& v, Outcome* out) {
    // The operation takes cert and finger by non-const reference, so they go in as the request's
    // values and may come back changed. These locals, not the request's values, are what the log
    // and the answer use. signData and base64Data start empty and are filled only by the
    // operation.
    std::string cert = v.text("cert"), finger = v.text("finger"), signData, base64Data;
    CQuenlidaNew& quenlida = request.quenlida();
    // The order here is that of SignOperation, not of the Read entries: pwd stands before signData
    // and alg after it. data, pwd and alg are all texts, and the last three arguments are all
    // ints, so a swap within either group would still compile.
    out->code =
        (quenlida.*operation)(v.text("data"), cert, finger, v.text("pwd"), signData, v.text("alg"),
                              base64Data, out->errText, v.number("cryptoInterface"),
                              v.number("defaultSelect"), v.number("noCertErr"));
    // A failure ends here with the operation's code and errText, without a log record and without
    // a result object.
    if (out->code != 0) return;
    // Records the length of the signature and not the signature, the data or the password. The
    // length counts the bytes of the returned string: if that were Base64 of a 256-byte signature,
    // the record would say 344.
    handlers::LogHandlerRecord(handler, "signature " + std::to_string(signData.size()) +
                                            " bytes with certificate " + finger);
    out->result = Json::Value(Json::objectValue);
    out->result["base64Data"] = base64Data;
    out->result["cert"] = cert;
    out->result["finger"] = finger;
    out->result["signData"] = signData;
  };
}

}  // namespace

// Only data is marked as required. cert, finger and the other values may be missing as far as the
// checks go, and the operation receives whatever v yields for them.
int CRequestHandlers::SOF_Pkcs1Digest(std::string callback, Json::Value param) {
  // Each name stands in two lists, once with its kind and once as a Read entry. The int parameters
  // repeat kInt in their Read entry, while the string ones rely on the default, so a change of
  // kind has to be made in both places.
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
  // The handler name is given twice, to RunControlHandler and to SignWith for its log record. The
  // two must stay equal, or one request would appear under two names.
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs1Digest", callback, param, kChecks,
      SignWith(*this, "SOF_Pkcs1Digest", &CQuenlidaNew::Pkcs1Digest));
}

// Takes the same parameters as SOF_Pkcs1Digest and differs in the operation alone. data is handed
// over as received: nothing here decodes the Base64 or checks that it is well formed.
int CRequestHandlers::SOF_Pkcs1Base64(std::string callback, Json::Value param) {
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
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs1Base64", callback, param, kChecks,
      SignWith(*this, "SOF_Pkcs1Base64", &CQuenlidaNew::Pkcs1Base64));
}

// The text is not converted here. data goes to the control unchanged, as in the two handlers
// above, and the choice of operation decides how it is read.
int CRequestHandlers::SOF_Pkcs1Utf8String(std::string callback, Json::Value param) {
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
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs1Utf8String", callback, param, kChecks,
      SignWith(*this, "SOF_Pkcs1Utf8String", &CQuenlidaNew::Pkcs1Utf8String));
}

// Does not use SignWith, because a verification takes signData as input and has no output texts to
// answer. It marks base64Data as required but leaves signData out of the Require entries, so that
// an empty signature still gets a verdict.
int CRequestHandlers::SOF_Pkcs1DigestVerify(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"base64Data", ParamKind::kString},
       {"signData", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt},
       {"defaultSelect", ParamKind::kInt},
       {"noCertErr", ParamKind::kInt}},
      {Read("base64Data"), Read("cert"), Read("signData"), Read("finger"), Read("alg"),
       Read("cryptoInterface", ParamKind::kInt), Read("defaultSelect", ParamKind::kInt),
       Read("noCertErr", ParamKind::kInt), Require("base64Data")}};
  return handlers::RunControlHandler(*this, "SOF_Pkcs1DigestVerify", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       // An empty signature goes to the control, which refuses it:
                                       // the verdict is the answer.
                                       std::string cert = v.text("cert"), finger = v.text("finger");
                                       // The code is the whole verdict, with errText beside it;
                                       // out->result is never set here. Whatever the call leaves
                                       // in the local cert and finger is dropped. signData and alg
                                       // are both texts and stand next to each other, so their
                                       // order needs care.
                                       out->code = quenlida().Pkcs1VerifyDigest(
                                           v.text("base64Data"), cert, finger, v.text("signData"),
                                           v.text("alg"), out->errText, v.number("cryptoInterface"),
                                           v.number("defaultSelect"), v.number("noCertErr"));
                                     });
}
