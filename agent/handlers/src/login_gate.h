#pragma once
// The token methods that the control carries out only once the user PIN has been verified are
// answered only for the caller that verified it (token_logins.h): any other is given the
// control's own answer to a token without login, and the control is not called. Only the handler
// sources include it.
#include <functional>
#include <string>
#include <vector>

#include "control_handler.h"
#include "core/request_handlers.h"

namespace handlers {

// Which of those methods: one that always needs the login, or one (reading a token file) that
// needs it only for a private file, which the agent cannot tell before the control has read it.
enum class LoginNeed { kAlways, kForPrivateFiles };

// Runs `call` (which sets out->code) when the request's caller may have the method carried out
// on token `serial`; else `out` holds the refusal, logged under `handler`. What the control
// answers then tells about the login too.
void WithCallerLogin(CRequestHandlers& request, const char* handler, const std::string& serial,
                     LoginNeed need, Outcome* out, const std::function<void()>& call);

// After the control was given a PIN of the caller's for `serials` (VerifyUserPin, the CSP
// methods): its answer `code` says whether the login is now the caller's.
void AfterPinTried(const std::string& caller, const std::vector<std::string>& serials, int code);

// After a new user PIN was set on token `serial`: its login has ended.
void AfterUserPinSet(const std::string& serial, int code);

// The serials of the present tokens that a provider's token name may stand for (its serial, its
// label or its manufacturer).
std::vector<std::string> TokensNamed(CRequestHandlers& request, const std::string& tokenName);

}  // namespace handlers
