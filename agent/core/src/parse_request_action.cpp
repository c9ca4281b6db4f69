// The action protocol of "POST /netonex".
#include "core/agent_state.h"
#include "core/parse_request.h"
#include "platform/ascii.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/textconv.h"

namespace {

struct ActionRow {
  const char* name;
  int (CParseRequest::*handler)();
};

// Compared in this order, without regard to ASCII letter case; the first equal name wins.
const ActionRow kActions[] = {
    {"pkcs1", &CParseRequest::NetonexPkcs1},
    {"pkcs1Verify", &CParseRequest::NetonexPkcs1Verify},
    {"pkcs7", &CParseRequest::NetonexPkcs7},
    {"pkcs7Verify", &CParseRequest::NetonexPkcs7Verify},
    {"encrypt", &CParseRequest::NetonexEncryptData},
    {"decrypt", &CParseRequest::NetonexDecryptData},
    {"version", &CParseRequest::NetonexVersion},
    {"selectCert", &CParseRequest::GetCertSubject},
    {"skfTokenInfo", &CParseRequest::SkfTokenInfo},
    {"selectCertificate", &CParseRequest::SelectCertificate},
    {"pkcs1File", &CParseRequest::Pkcs1File},
    {"pkcs1FileVerify", &CParseRequest::Pkcs1FileVerify},
    {"base64Encode", &CParseRequest::Base64Encode},
    {"base64Decode", &CParseRequest::Base64Decode},
    {"envSeal", &CParseRequest::EnvSeal},
    {"envOpen", &CParseRequest::EnvOpen},
    {"envSealFile", &CParseRequest::EnvSealFile},
    {"envOpenFile", &CParseRequest::EnvOpenFile},
    {"sm4EncFile", &CParseRequest::DESEncFile},
    {"sm4DecFile", &CParseRequest::DESDecFile},
};

}  // namespace

// Parses the body into root_, checks it, then hands over to the first row whose name matches and
// returns what that handler returns. Refusals and exceptions are answered here.
int CParseRequest::DealRequst(std::string body) {
  TW_LOG("CParseRequest::DealRequst", "request of %zu bytes", body.size());
  try {
    // An empty body is a version request, not a JSON error; quick::IsQuickPost counts it the same
    // way, so the two must agree.
    if (body.empty()) return NetonexVersion();
    // Valid JSON that is no object, such as an array, is refused too, since a key is read from
    // root_ below.
    if (!tarnwick::ParseJsonText(body, &root_) || root_.isNull() || !root_.isObject()) {
      return SendNetonexError(tarnwick::kErrUnknownRequest);
    }
    if (tarnwick::AnsiIsUtf8() ? !tarnwick::HoldsOnlyUtf8(root_)
                               : tarnwick::HasLoneSurrogateEscape(body)) {
      TW_LOG("CParseRequest::DealRequst", "a text of the request is no UTF-8");
      return SendNetonexError(tarnwick::kErrNotUtf8);
    }
    action_ = tarnwick::ReadTextKey(root_, "action");
    // The name up to its first zero byte counts, as it always has.
    const std::string name = action_.c_str();
    for (const ActionRow& row : kActions) {
      // Whole names are compared, so "PKCS1VERIFY" passes the "pkcs1" row and stops at
      // "pkcs1Verify".
      if (platform::equalsNoCase(name, row.name)) return (this->*row.handler)();
    }
    TW_LOG("CParseRequest::DealRequst", "no action of that name (%zu bytes)", action_.size());
    return SendNetonexError(tarnwick::kErrUnknownRequest);
  } catch (const std::exception& e) {
    TW_LOG("CParseRequest::DealRequst", "exception: %s", e.what());
  } catch (...) {
    TW_LOG("CParseRequest::DealRequst", "unknown exception");
  }
  // An answer that has gone out stays the only one.
  if (answered_) return 0;
  // Send sets answered_ before its first byte, so only a request that threw earlier gets this
  // answer.
  return SendNetonexError(tarnwick::kErrUnknown);
}

// Reads nothing from root_, so it can run before any parse. Here resultCode is a number, whereas
// SendNetonexError writes it as a string.
int CParseRequest::NetonexVersion() {
  Json::Value answer(Json::objectValue);
  answer["resultCode"] = 0;
  answer["version"] = tarnwick::Version();
  SendResponse(tarnwick::StyledJson(answer));
  return 0;
}
