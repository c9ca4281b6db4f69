// The PINs of an application: verification, change and unblocking over the token store, which
// keeps them (salted hashes) and their tries. Wrong PINs count down and lock, as on a token.
#include <cstring>

#include "check.h"
#include "exports.h"
#include "vendor.h"

using namespace skfstandin;

namespace {

// Real tokens take PINs of 6 to 16 characters.
constexpr size_t kMinPin = 6, kMaxPin = 16;

bool pinLengthFits(const char* pin) {
  const size_t n = std::strlen(pin);
  return n >= kMinPin && n <= kMaxPin;
}

// The answer for a refused PIN, with the tries the store reports.
ULONG refused(tokenstore::PinResult r, int left, ULONG* pulRetryCount) {
  switch (r) {
    case tokenstore::PinResult::Ok:
      return SAR_OK;
    case tokenstore::PinResult::Wrong:
      if (pulRetryCount) *pulRetryCount = ULONG(left > 0 ? left : 0);
      return SAR_PIN_INCORRECT;
    case tokenstore::PinResult::Locked:
      if (pulRetryCount) *pulRetryCount = 0;
      return SAR_PIN_LOCKED;
    case tokenstore::PinResult::NoToken:
      break;
  }
  return SAR_DEVICE_REMOVED;
}

}  // namespace

extern "C" ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                      ULONG* pulRetryCount) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_VerifyPIN");
  call.handle("hApplication", hApplication).number("ulPINType", ulPINType).secret("szPIN", szPIN);
  Object* app = nullptr;
  if (ULONG rv = checkHandle(call, hApplication, Kind::Application, &app)) return call.done(rv);
  if (!szPIN) return call.done(SAR_INVALIDPARAMERR);
  if (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE) return call.done(SAR_USER_TYPE_INVALID);
  tokenstore::PinResult result = tokenstore::PinResult::NoToken;
  int left = 0;
  if (ulPINType == USER_TYPE) {
    auto session = tokenstore::KeySession::open(app->serial, szPIN, &result, &left);
    if (session) app->user = std::move(session);
  } else {
    result = tokenstore::verifyPin(app->serial, tokenstore::PinKind::Admin, szPIN, &left);
    if (result == tokenstore::PinResult::Ok) app->admin = true;
  }
  const ULONG rv = refused(result, left, pulRetryCount);
  if (rv != SAR_OK && pulRetryCount) call.out("*pulRetryCount", *pulRetryCount);
  return call.done(rv);
}

extern "C" ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                                      LPSTR szNewPin, ULONG* pulRetryCount) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_ChangePIN");
  call.handle("hApplication", hApplication)
      .number("ulPINType", ulPINType)
      .secret("szOldPin", szOldPin)
      .secret("szNewPin", szNewPin);
  Object* app = nullptr;
  if (ULONG rv = checkHandle(call, hApplication, Kind::Application, &app)) return call.done(rv);
  if (!szOldPin || !szNewPin) return call.done(SAR_INVALIDPARAMERR);
  if (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE) return call.done(SAR_USER_TYPE_INVALID);
  // An unfit new PIN is refused before the old one is tried, so it spends no try.
  if (!pinLengthFits(szNewPin)) return call.done(SAR_PIN_LEN_RANGE);
  int left = 0;
  const auto result = tokenstore::changePin(
      app->serial, ulPINType == USER_TYPE ? tokenstore::PinKind::User : tokenstore::PinKind::Admin,
      szOldPin, szNewPin, &left);
  const ULONG rv = refused(result, left, pulRetryCount);
  if (rv != SAR_OK && pulRetryCount) call.out("*pulRetryCount", *pulRetryCount);
  return call.done(rv);
}

extern "C" ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN,
                                       LPSTR szNewUserPIN, ULONG* pulRetryCount) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_UnblockPIN");
  call.handle("hApplication", hApplication)
      .secret("szAdminPIN", szAdminPIN)
      .secret("szNewUserPIN", szNewUserPIN);
  Object* app = nullptr;
  if (ULONG rv = checkHandle(call, hApplication, Kind::Application, &app)) return call.done(rv);
  if (!szAdminPIN || !szNewUserPIN) return call.done(SAR_INVALIDPARAMERR);
  if (!pinLengthFits(szNewUserPIN)) return call.done(SAR_PIN_LEN_RANGE);
  int left = 0;
  const auto result = tokenstore::unblockUserPin(app->serial, szAdminPIN, szNewUserPIN, &left);
  const ULONG rv = refused(result, left, pulRetryCount);
  if (rv != SAR_OK && pulRetryCount) call.out("*pulRetryCount", *pulRetryCount);
  return call.done(rv);
}

extern "C" ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType,
                                       ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                                       BOOL* pbDefaultPin) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_GetPINInfo");
  call.handle("hApplication", hApplication).number("ulPINType", ulPINType);
  Object* app = nullptr;
  if (ULONG rv = checkHandle(call, hApplication, Kind::Application, &app)) return call.done(rv);
  if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin)
    return call.done(SAR_INVALIDPARAMERR);
  if (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE) return call.done(SAR_USER_TYPE_INVALID);
  tokenstore::TokenInfo token;
  if (!tokenstore::tokenInfo(app->serial, &token)) return call.done(SAR_DEVICE_REMOVED);
  *pulMaxRetryCount = ULONG(token.maxRetries);
  const int left = ulPINType == USER_TYPE ? token.userRetriesLeft : token.adminRetriesLeft;
  *pulRemainRetryCount = ULONG(left > 0 ? left : 0);
  // The store keeps no record of whether a PIN is still the one the token came with.
  *pbDefaultPin = FALSE;
  call.out("*pulMaxRetryCount", *pulMaxRetryCount)
      .out("*pulRemainRetryCount", *pulRemainRetryCount);
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_ClearSecureState");
  call.handle("hApplication", hApplication);
  Object* app = nullptr;
  if (ULONG rv = checkHandle(call, hApplication, Kind::Application, &app)) return call.done(rv);
  app->user.reset();
  app->admin = false;
  return call.done(SAR_OK);
}
