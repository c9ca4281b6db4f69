#include "login_gate.h"

#include <algorithm>

#include "controls/quenlida_new.h"
#include "support/errors.h"
#include "support/textconv.h"
#include "token_logins.h"

namespace handlers {

namespace {

const char kLoginRequiredText[] = "请先校验用户PIN码";

}  // namespace

void WithCallerLogin(CRequestHandlers& request, const char* handler, const std::string& serial,
                     LoginNeed need, Outcome* out, const std::function<void()>& call) {
  TokenLogins& logins = TokenLogins::Process();
  const bool holds = logins.Use(serial, request.caller());
  // A caller without the login reads only what the control reads without one: unless another
  // caller may have left the token logged in, the control itself refuses the private files.
  if (!holds && (need == LoginNeed::kAlways || logins.MayBeLoggedIn(serial))) {
    LogHandlerRecord(handler, "the user PIN was not verified for this caller");
    out->code = CQuenlidaNew::kLoginRequired;
    out->errText = tarnwick::AnsiText(kLoginRequiredText);
    return;
  }
  call();
  if (out->code == CQuenlidaNew::kLoginRequired) logins.Ended(serial);
}

void AfterPinTried(const std::string& caller, const std::vector<std::string>& serials, int code) {
  // A PIN kept back at its last try was not tried: nothing changed.
  if (code == tarnwick::kErrPinLastTry) return;
  TokenLogins& logins = TokenLogins::Process();
  for (const std::string& serial : serials) {
    if (code == 0)
      logins.Verified(serial, caller);
    else
      logins.Disowned(serial);
  }
}

void AfterUserPinSet(const std::string& serial, int code) {
  if (code == 0) TokenLogins::Process().Ended(serial);
}

std::vector<std::string> TokensNamed(CRequestHandlers& request, const std::string& tokenName) {
  std::string list, errText;
  std::vector<std::string> named;
  if (request.quenlida().GetAllDeviceSN(list, errText) != 0) return named;
  std::size_t from = 0;
  while (from <= list.size()) {
    const std::size_t bar = std::min(list.find('|', from), list.size());
    const std::string serial = list.substr(from, bar - from);
    from = bar + 1;
    if (serial.empty()) continue;
    bool isNamed = serial == tokenName;
    for (int type : {1, 2}) {  // the label, the manufacturer
      std::string info;
      isNamed = isNamed || (request.quenlida().GetDeviceInfo(serial, type, info, errText) == 0 &&
                            info == tokenName);
    }
    if (isNamed) named.push_back(serial);
  }
  return named;
}

}  // namespace handlers
