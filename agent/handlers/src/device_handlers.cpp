// Token devices and containers: every parameter is required with its exact JSON type, and each
// method is carried out by one operation of the request's Quenlida adapter.
#include "admin_origins.h"
#include "control_handler.h"
#include "controls/quenlida_new.h"
#include "core/request_handlers.h"
#include "handlers/handler_frame.h"
#include "login_gate.h"

using handlers::Family;
using handlers::LoginNeed;
using handlers::Outcome;
using handlers::ParamKind;
using handlers::Read;
using handlers::ReadValues;

namespace {

// A success's "Result": an object of the one member.
Json::Value Member(const char* key, const Json::Value& value) {
  // Strings and ints both reach "value" through Json::Value's converting constructors, so
  // Member("lConNum", 3) gives {"lConNum":3} with a JSON number, and a std::string gives a JSON
  // string.
  Json::Value result(Json::objectValue);
  result[key] = value;
  return result;
}

}  // namespace

// Changes the PIN once AdminPinAllowed has accepted the caller. The three texts must be present as
// JSON strings: null, which the kSof family accepts, gives the kErrParam answer here. An empty
// string passes these checks, as there is no Require step.
int CRequestHandlers::Req_ChangeAdminPass(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kExact,
                                        {{"sDeviceSN", ParamKind::kString},
                                         {"sOldPass", ParamKind::kString},
                                         {"sNewPass", ParamKind::kString}},
                                        {Read("sDeviceSN"), Read("sOldPass"), Read("sNewPass")}};
  return handlers::RunControlHandler(
      *this, "Req_ChangeAdminPass", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // The return leaves the refusal in "out" with "refused" still false, so the frame sends it
        // as this request's one answer. The check has to stay ahead of the adapter call; behind
        // it, the old PIN would already have been tried.
        if (!handlers::AdminPinAllowed(*this, "Req_ChangeAdminPass", out)) return;
        out->code = quenlida().ChangeAdminPass(v.text("sDeviceSN"), v.text("sOldPass"),
                                               v.text("sNewPass"), out->errText);
      });
}

// The adapter call is not made directly but handed to WithCallerLogin as a callback, together with
// the serial of the device it touches. Success has no result fields.
int CRequestHandlers::Req_DeleteContainer(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"sContainerName", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sContainerName")}};
  return handlers::RunControlHandler(
      *this, "Req_DeleteContainer", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // LoginNeed::kAlways holds whichever container is named. The inner lambda captures by
        // reference, so it is valid only while this operation runs and must not be kept for later.
        handlers::WithCallerLogin(
            *this, "Req_DeleteContainer", v.text("sDeviceSN"), LoginNeed::kAlways, out, [&] {
              out->code = quenlida().DeleteContainer(v.text("sDeviceSN"), v.text("sContainerName"),
                                                     out->errText);
            });
      });
}

// Has the parameters and the "sP10" result of Req_ExportPKCS10 and differs in the adapter
// operation, so a page can read both answers alike.
int CRequestHandlers::Req_ExportCFCAPKCS10(std::string callback, Json::Value param) {
  // "bSign" is a plain integer, not a JSON boolean: 1 passes, while true gives the kErrParam
  // answer.
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"sDN", ParamKind::kString},
       {"bSign", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("sDN"), Read("bSign", ParamKind::kInt)}};
  return handlers::RunControlHandler(
      *this, "Req_ExportCFCAPKCS10", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // The serial given to the gate and the one given to the adapter must name the same device,
        // or the login asked for would belong to another token.
        handlers::WithCallerLogin(
            *this, "Req_ExportCFCAPKCS10", v.text("sDeviceSN"), LoginNeed::kAlways, out, [&] {
              std::string p10;
              out->code =
                  quenlida().ExportCFCAPKCS10(v.text("sDeviceSN"), v.text("sContainerName"),
                                              v.text("sDN"), v.number("bSign"), p10, out->errText);
              // The result is set inside the callback, so when the callback does not run or the
              // code is not 0, it keeps its default 0.
              if (out->code == 0) out->result = Member("sP10", p10);
            });
      });
}

// The counterpart of Req_ExportCFCAPKCS10. An empty "sDN" is a JSON string and so passes the exact
// type check; the adapter's code then decides the answer.
int CRequestHandlers::Req_ExportPKCS10(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"sDN", ParamKind::kString},
       {"bSign", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("sDN"), Read("bSign", ParamKind::kInt)}};
  return handlers::RunControlHandler(
      *this, "Req_ExportPKCS10", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        handlers::WithCallerLogin(
            *this, "Req_ExportPKCS10", v.text("sDeviceSN"), LoginNeed::kAlways, out, [&] {
              std::string p10;
              // The adapter writes both p10 and errText; p10 is used for code 0, errText goes with
              // a failure.
              out->code =
                  quenlida().ExportPKCS10(v.text("sDeviceSN"), v.text("sContainerName"),
                                          v.text("sDN"), v.number("bSign"), p10, out->errText);
              if (out->code == 0) out->result = Member("sP10", p10);
            });
      });
}

// Calls the adapter directly, without WithCallerLogin, and returns the key as text in "sPubKey".
// "bSign" is required: leaving it out gives the kErrParam answer, not a default of 0.
int CRequestHandlers::Req_ExportPubKey(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"bSign", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("bSign", ParamKind::kInt)}};
  return handlers::RunControlHandler(*this, "Req_ExportPubKey", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       std::string key;
                                       out->code = quenlida().ExportPubKey(
                                           v.text("sDeviceSN"), v.text("sContainerName"),
                                           v.number("bSign"), key, out->errText);
                                       // For another code the result stays 0, so a partly filled
                                       // key does not reach the page.
                                       if (out->code == 0) out->result = Member("sPubKey", key);
                                     });
}

// Creates the pair behind the caller's login. The answer carries no key: success is code 0 with
// the default result 0.
int CRequestHandlers::Req_GenerateKeyPair(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"bSign", ParamKind::kInt},
       {"iKeyType", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("bSign", ParamKind::kInt),
       Read("iKeyType", ParamKind::kInt)}};
  return handlers::RunControlHandler(
      *this, "Req_GenerateKeyPair", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // With "bSign" 1 and "iKeyType" 2 the adapter call ends in 2, 1. Both are ints, so a
        // swapped pair would still compile.
        handlers::WithCallerLogin(
            *this, "Req_GenerateKeyPair", v.text("sDeviceSN"), LoginNeed::kAlways, out, [&] {
              // "bSign" is checked before "iKeyType" but follows it to the
              // operation.
              out->code =
                  quenlida().GenerateKeyPair(v.text("sDeviceSN"), v.text("sContainerName"),
                                             v.number("iKeyType"), v.number("bSign"), out->errText);
            });
      });
}

// The names go out as the one string the adapter filled, not split into a JSON array, so the page
// has to know the adapter's separator.
int CRequestHandlers::Req_GetAllContainerName(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact, {{"sDeviceSN", ParamKind::kString}}, {Read("sDeviceSN")}};
  return handlers::RunControlHandler(*this, "Req_GetAllContainerName", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       std::string names;
                                       out->code = quenlida().GetAllContainerName(
                                           v.text("sDeviceSN"), names, out->errText);
                                       if (out->code == 0)
                                         out->result = Member("sContainers", names);
                                     });
}

int CRequestHandlers::Req_GetAllDeviceSN(std::string callback, Json::Value param) {
  // With both lists empty nothing is tested or read, so no parameter can cause a kErrParam answer,
  // and the operation leaves its ReadValues unnamed.
  static const handlers::Checks kChecks{Family::kExact, {}, {}};
  return handlers::RunControlHandler(*this, "Req_GetAllDeviceSN", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues&, Outcome* out) {
                                       std::string serials;
                                       // Like the container names, the serials arrive as one
                                       // string and are passed on in the adapter's form.
                                       out->code = quenlida().GetAllDeviceSN(serials, out->errText);
                                       if (out->code == 0)
                                         out->result = Member("sDeviceSNs", serials);
                                     });
}

// Takes the device serial alone, with no container name; the adapter picks what the text in
// "sCertDn" describes.
int CRequestHandlers::Req_GetCertDn(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact, {{"sDeviceSN", ParamKind::kString}}, {Read("sDeviceSN")}};
  return handlers::RunControlHandler(*this, "Req_GetCertDn", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       std::string dn;
                                       out->code = quenlida().GetCertDn(v.text("sDeviceSN"), dn,
                                                                        out->errText);
                                       // An empty text with code 0 is still a success and goes out
                                       // as {"sCertDn":""}.
                                       if (out->code == 0) out->result = Member("sCertDn", dn);
                                     });
}

// "lConNum" goes out as a JSON number. The code and the count are separate: code 0 with count 0 is
// a success with {"lConNum":0}, not a failure.
int CRequestHandlers::Req_GetContainerCount(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact, {{"sDeviceSN", ParamKind::kString}}, {Read("sDeviceSN")}};
  return handlers::RunControlHandler(*this, "Req_GetContainerCount", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       int count = 0;
                                       out->code = quenlida().GetContainerCount(
                                           v.text("sDeviceSN"), count, out->errText);
                                       if (out->code == 0) out->result = Member("lConNum", count);
                                     });
}

// Takes no parameters, hence the empty checks. As in Req_GetContainerCount, a count of 0 with code
// 0 is answered as a success.
int CRequestHandlers::Req_GetDeviceCount(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kExact, {}, {}};
  return handlers::RunControlHandler(*this, "Req_GetDeviceCount", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues&, Outcome* out) {
                                       int count = 0;
                                       // The count comes back through the reference, because the
                                       // return value is the code that decides between success and
                                       // failure.
                                       out->code = quenlida().GetDeviceCount(count, out->errText);
                                       if (out->code == 0) out->result = Member("lDevNum", count);
                                     });
}

// "iType" is checked for its JSON type but not for its range: a negative or unknown value goes to
// the adapter, whose code decides the answer. The information is text for whichever type is asked.
int CRequestHandlers::Req_GetDeviceInfo(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"iType", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("iType", ParamKind::kInt)}};
  return handlers::RunControlHandler(
      *this, "Req_GetDeviceInfo", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        std::string info;
        out->code =
            quenlida().GetDeviceInfo(v.text("sDeviceSN"), v.number("iType"), info, out->errText);
        if (out->code == 0) out->result = Member("sDeviceInfo", info);
      });
}

// Two codes are in play: out->code says whether the query worked, while the local "code" is the
// error being asked about. With out->code 0 and "code" 5 the answer is a success whose "ErrorCode"
// is 5.
int CRequestHandlers::Req_QuenlidaGetLastError(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kExact, {}, {}};
  return handlers::RunControlHandler(*this, "Req_QuenlidaGetLastError", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues&, Outcome* out) {
                                       // The control's text is the failure's text as well.
                                       int code = 0;
                                       out->code =
                                           quenlida().QuenlidaGetLastError(code, out->errText);
                                       // On failure the result stays 0, and errText is left in
                                       // place for the failure answer.
                                       if (out->code != 0) return;
                                       out->result = Member("ErrorCode", code);
                                       // Member has made the object with its first field, so the
                                       // second is added to it here. In a success errText is the
                                       // text of the reported error.
                                       out->result["ErrorMsg"] = out->errText;
                                     });
}

// Behind the caller's login, passes "sCert" and "sPriKeyCipher" on as the page sent them; they are
// tested for being strings, not for their content.
int CRequestHandlers::Req_ImportEncCert(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sContainerName", ParamKind::kString},
       {"sCert", ParamKind::kString},
       {"sPriKeyCipher", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sContainerName"), Read("sCert"), Read("sPriKeyCipher")}};
  return handlers::RunControlHandler(
      *this, "Req_ImportEncCert", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        handlers::WithCallerLogin(
            *this, "Req_ImportEncCert", v.text("sDeviceSN"), LoginNeed::kAlways, out, [&] {
              // The four inputs are all strings, so their order is not checked by the compiler:
              // device, container, certificate, then key cipher.
              out->code =
                  quenlida().ImportEncCert(v.text("sDeviceSN"), v.text("sContainerName"),
                                           v.text("sCert"), v.text("sPriKeyCipher"), out->errText);
            });
      });
}

// Like Req_ImportEncCert but without a key cipher, and under the same kAlways login need. Success
// has no result fields.
int CRequestHandlers::Req_ImportSignCert(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kExact,
                                        {{"sDeviceSN", ParamKind::kString},
                                         {"sContainerName", ParamKind::kString},
                                         {"sCert", ParamKind::kString}},
                                        {Read("sDeviceSN"), Read("sContainerName"), Read("sCert")}};
  return handlers::RunControlHandler(
      *this, "Req_ImportSignCert", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // Code and errText are set inside the callback, through the "out" that WithCallerLogin
        // receives as well.
        handlers::WithCallerLogin(
            *this, "Req_ImportSignCert", v.text("sDeviceSN"), LoginNeed::kAlways, out, [&] {
              out->code = quenlida().ImportSignCert(v.text("sDeviceSN"), v.text("sContainerName"),
                                                    v.text("sCert"), out->errText);
            });
      });
}

// Tells its finding by the code alone, with no result field and no login. Unlike CSP_KeyExists it
// leaves textAsIs false, so a nonzero code is answered as an ordinary failure with the adapter's
// text or a message that explains the code.
int CRequestHandlers::Req_IsContainerExist(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"sContainerName", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sContainerName")}};
  return handlers::RunControlHandler(*this, "Req_IsContainerExist", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       out->code = quenlida().IsContainerExist(
                                           v.text("sDeviceSN"), v.text("sContainerName"),
                                           out->errText);
                                     });
}

// Returns the file's content as text in "sContent". A file name that is empty passes the checks,
// since just its JSON type is tested.
int CRequestHandlers::Req_ReadFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"sFileName", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sFileName")}};
  return handlers::RunControlHandler(
      *this, "Req_ReadFile", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // The other gated methods here use kAlways; reading uses kForPrivateFiles, so that a file
        // that is not private can be read without a login. The gate is given the serial and the
        // need, not the file name.
        handlers::WithCallerLogin(
            *this, "Req_ReadFile", v.text("sDeviceSN"), LoginNeed::kForPrivateFiles, out, [&] {
              std::string content;
              out->code = quenlida().ReadFile(v.text("sDeviceSN"), v.text("sFileName"), content,
                                              out->errText);
              if (out->code == 0) out->result = Member("sContent", content);
            });
      });
}

// Sets a new user PIN by means of the administrator PIN. The caller's origin is what is checked
// here, not a login, and the new PIN goes to the adapter as it was read.
int CRequestHandlers::Req_UnlockUserPass(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sAdminPass", ParamKind::kString},
       {"sNewUserPass", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sAdminPass"), Read("sNewUserPass")}};
  return handlers::RunControlHandler(
      *this, "Req_UnlockUserPass", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // A refusal returns before both calls below, so neither the adapter nor AfterUserPinSet
        // sees the request.
        if (!handlers::AdminPinAllowed(*this, "Req_UnlockUserPass", out)) return;
        out->code = quenlida().UnlockUserPass(v.text("sDeviceSN"), v.text("sAdminPass"),
                                              v.text("sNewUserPass"), out->errText);
        // Follows the adapter call because it takes that call's code, and is reached for failures
        // too. It gets no caller, unlike AfterPinTried: what is reported concerns the device.
        handlers::AfterUserPinSet(v.text("sDeviceSN"), out->code);
      });
}

// Has no result fields: the code alone tells whether the PIN was accepted. An empty "sUserPin" is
// passed on to the adapter, not refused by the frame.
int CRequestHandlers::Req_VerifyUserPin(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString}, {"sUserPin", ParamKind::kString}},
      {Read("sDeviceSN"), Read("sUserPin")}};
  return handlers::RunControlHandler(
      *this, "Req_VerifyUserPin", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        out->code = quenlida().VerifyUserPin(v.text("sDeviceSN"), v.text("sUserPin"), out->errText);
        // The braces make a list of the one serial. The call needs the code of the try, so it has
        // to stay after VerifyUserPin, and it is made for a failed try as well.
        handlers::AfterPinTried(caller(), {v.text("sDeviceSN")}, out->code);
      });
}

// Unlike Req_ReadFile, writing uses the kAlways need, so the login is asked for whatever
// "bPrivate" says.
int CRequestHandlers::Req_WriteFile(std::string callback, Json::Value param) {
  // "bPrivate" must be an integer: 0 or 1 passes, while false, true or a missing key gives the
  // kErrParam answer. An empty "sContent" passes.
  static const handlers::Checks kChecks{
      Family::kExact,
      {{"sDeviceSN", ParamKind::kString},
       {"sFileName", ParamKind::kString},
       {"sContent", ParamKind::kString},
       {"bPrivate", ParamKind::kInt}},
      {Read("sDeviceSN"), Read("sFileName"), Read("sContent"), Read("bPrivate", ParamKind::kInt)}};
  return handlers::RunControlHandler(
      *this, "Req_WriteFile", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        handlers::WithCallerLogin(
            *this, "Req_WriteFile", v.text("sDeviceSN"), LoginNeed::kAlways, out, [&] {
              // "bPrivate" is handed on as the number that was sent, without being reduced to 0 or
              // 1.
              out->code =
                  quenlida().WriteFile(v.text("sDeviceSN"), v.text("sFileName"), v.text("sContent"),
                                       v.number("bPrivate"), out->errText);
            });
      });
}
