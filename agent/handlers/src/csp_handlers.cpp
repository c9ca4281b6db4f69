// Certificate enrolment through a token's provider, by the request's Quenlida adapter. "uniqid" is
// type-tested and never used; the Put methods' keys begin with a capital letter.
#include "control_handler.h"
#include "controls/quenlida_new.h"
#include "core/request_handlers.h"
#include "handlers/handler_frame.h"
#include "login_gate.h"
#include "support/errors.h"

using handlers::Family;
using handlers::Outcome;
using handlers::ParamKind;
using handlers::Read;
using handlers::ReadValues;
using handlers::Require;

namespace {

// The result shape that CSP_GenerateCSR and CSP_GenerateP10 share; changing the key changes both
// answers.
Json::Value NewCsr(const std::string& request) {
  Json::Value result(Json::objectValue);
  result["NewCSR"] = request;
  return result;
}

}  // namespace

// The adapter writes the request text and the error text. The PIN try is reported whatever the
// code, and the result is set only for code 0. An empty "userPIN" is not refused here but passed
// on.
int CRequestHandlers::CSP_GenerateCSR(std::string callback, Json::Value param) {
  // The two names are checked before "data" is read. With "containerName" empty and "data" 5 the
  // answer is kErrCspNameEmpty; with both names given, reading 5 throws, because a loose parameter
  // cannot be a number. A "data" of true reads as text, and an empty one is refused with
  // kErrEmptyData.
  static const handlers::Checks kChecks{Family::kSof,
                                        {{"uniqid", ParamKind::kString},
                                         {"tokenName", ParamKind::kString},
                                         {"containerName", ParamKind::kString},
                                         {"userPIN", ParamKind::kString}},
                                        {Read("tokenName"), Read("containerName"), Read("userPIN"),
                                         Require("tokenName", tarnwick::kErrCspNameEmpty),
                                         Require("containerName", tarnwick::kErrCspNameEmpty),
                                         Read("data", ParamKind::kLoose), Require("data")}};
  return handlers::RunControlHandler(
      *this, "CSP_GenerateCSR", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        std::string request;
        // The values are passed without std::move, since "tokenName" is read again below for
        // TokensNamed.
        out->code =
            quenlida().CSP_GenerateCSR(v.text("tokenName"), v.text("containerName"),
                                       v.text("userPIN"), v.text("data"), request, out->errText);
        // Stands before the early return so that a failed PIN try is reported as well as a good
        // one. TokensNamed supplies from the token name the argument that Req_VerifyUserPin fills
        // with its one "sDeviceSN".
        handlers::AfterPinTried(caller(), handlers::TokensNamed(*this, v.text("tokenName")),
                                out->code);
        // A failure leaves the result at its default 0 and keeps the adapter's errText for the
        // answer.
        if (out->code != 0) return;
        // The log gets the length of the request and not its text.
        handlers::LogHandlerRecord("CSP_GenerateCSR",
                                   "request of " + std::to_string(request.size()) + " bytes");
        out->result = NewCsr(request);
      });
}

// Has no result fields: success goes out with the default result 0. "keyType" and "keyBits" carry
// no RequirePositive, so an absent one reaches the adapter as 0.
int CRequestHandlers::CSP_GenerateKeyPair(std::string callback, Json::Value param) {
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
  return handlers::RunControlHandler(
      *this, "CSP_GenerateKeyPair", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // The two numbers are read first but passed last, type before bits. Both are ints, so a
        // swapped pair would still compile.
        out->code = quenlida().CSP_GenerateKeyPair(v.text("tokenName"), v.text("containerName"),
                                                   v.text("userPIN"), v.number("keyType"),
                                                   v.number("keyBits"), out->errText);
        handlers::AfterPinTried(caller(), handlers::TokensNamed(*this, v.text("tokenName")),
                                out->code);
      });
}

// Answers in the form of CSP_GenerateCSR, but its input "xml" is type-tested and may be empty: an
// "xml" of true is refused with kErrJsonType, while CSP_GenerateCSR reads a "data" of true as
// text.
int CRequestHandlers::CSP_GenerateP10(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"xml", ParamKind::kString},
       {"tokenName", ParamKind::kString},
       {"containerName", ParamKind::kString},
       {"userPIN", ParamKind::kString}},
      {Read("xml"), Read("tokenName"), Read("containerName"), Read("userPIN"),
       Require("tokenName", tarnwick::kErrCspNameEmpty),
       Require("containerName", tarnwick::kErrCspNameEmpty)}};
  return handlers::RunControlHandler(
      *this, "CSP_GenerateP10", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        std::string request;
        out->code =
            quenlida().CSP_GenerateP10(v.text("tokenName"), v.text("containerName"),
                                       v.text("userPIN"), v.text("xml"), request, out->errText);
        handlers::AfterPinTried(caller(), handlers::TokensNamed(*this, v.text("tokenName")),
                                out->code);
        if (out->code == 0) out->result = NewCsr(request);
      });
}

// Passes "certa", "ekeyblob" and "certe" on as they were read; just the token and container names
// are required. An absent "certe" therefore reaches the adapter as "".
int CRequestHandlers::CSP_Install(std::string callback, Json::Value param) {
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
  return handlers::RunControlHandler(
      *this, "CSP_Install", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // Token, container and PIN come first here, though the read pass takes them last. The six
        // values are all strings, so a swapped pair would still compile.
        out->code = quenlida().CSP_Install(v.text("tokenName"), v.text("containerName"),
                                           v.text("userPIN"), v.text("certa"), v.text("ekeyblob"),
                                           v.text("certe"), out->errText);
        handlers::AfterPinTried(caller(), handlers::TokensNamed(*this, v.text("tokenName")),
                                out->code);
      });
}

// Takes no PIN and so reports no PIN try. Both names are read before either is checked:
// {"tokenName":"","containerName":7} fails on reading 7 and does not get as far as
// kErrCspNameEmpty. A boolean name reads as text.
int CRequestHandlers::CSP_KeyExists(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"signFlag", ParamKind::kInt}},
      {Read("signFlag", ParamKind::kInt), Read("tokenName", ParamKind::kLoose),
       Read("containerName", ParamKind::kLoose), Require("tokenName", tarnwick::kErrCspNameEmpty),
       Require("containerName", tarnwick::kErrCspNameEmpty)}};
  return handlers::RunControlHandler(*this, "CSP_KeyExists", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       // An existing key comes back as -1 and is answered as a
                                       // failure of that code: the form pages have always been
                                       // given.
                                       out->code = quenlida().CSP_KeyExists(v.text("tokenName"),
                                                                            v.text("containerName"),
                                                                            v.number("signFlag"));
                                       // The adapter call has no text parameter, so errText is ""
                                       // here. For -1 that empty text goes out as it is; for
                                       // another nonzero code the answer gets a message that
                                       // explains the code, and 0 is a plain success.
                                       out->textAsIs = out->code == -1;
                                     });
}

// Takes the parameters of CSP_Install except "ekeyblob", and answers without result fields. Empty
// "certa" and "certe" are not refused by these checks.
int CRequestHandlers::CSP_RenewCertificate(std::string callback, Json::Value param) {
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
  return handlers::RunControlHandler(
      *this, "CSP_RenewCertificate", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        out->code = quenlida().CSP_RenewCertificate(v.text("tokenName"), v.text("containerName"),
                                                    v.text("userPIN"), v.text("certa"),
                                                    v.text("certe"), out->errText);
        // Needs the code of the adapter call above, and is reached for success and failure alike.
        handlers::AfterPinTried(caller(), handlers::TokensNamed(*this, v.text("tokenName")),
                                out->code);
      });
}

// JSON keys are case-sensitive: {"tokenName":"T"} reads as "" here, because the key looked up is
// "TokenName". There is no required check, so the empty name goes on to the adapter.
int CRequestHandlers::CSP_PutTokenName(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"TokenName", ParamKind::kString}}, {Read("TokenName")}};
  return handlers::RunControlHandler(*this, "CSP_PutTokenName", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       out->code = quenlida().CSP_PutTokenName(v.text("TokenName"),
                                                                               out->errText);
                                     });
}

// As in CSP_PutTokenName, an empty name is passed on and not answered with kErrCspNameEmpty; the
// adapter's code decides the answer.
int CRequestHandlers::CSP_PutContainerName(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"ContainerName", ParamKind::kString}}, {Read("ContainerName")}};
  return handlers::RunControlHandler(*this, "CSP_PutContainerName", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       out->code = quenlida().CSP_PutContainerName(
                                           v.text("ContainerName"), out->errText);
                                     });
}

// The static checks describe the key and its kind; the PIN itself is reached through the
// ReadValues handed to the operation.
int CRequestHandlers::CSP_PutUserPin(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"UserPin", ParamKind::kString}}, {Read("UserPin")}};
  return handlers::RunControlHandler(*this, "CSP_PutUserPin", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       out->code = quenlida().CSP_PutUserPin(v.text("UserPin"),
                                                                             out->errText);
                                     });
}
