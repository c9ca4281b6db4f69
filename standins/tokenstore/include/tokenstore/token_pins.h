#pragma once
// Setting a token's PINs anew, as a token's own PIN commands do. The PIN that authorises the
// change is checked exactly as verifyPin checks it: a wrong one uses up one of its tries, the
// right one restores them, and a locked PIN authorises nothing.
#include <string>

#include "tokenstore/token_store.h"

namespace tokenstore {

// Checks `oldPin` as the PIN of `kind`, then makes `newPin` that PIN with all its tries. An empty
// new PIN is refused as Wrong without checking the old one. `retriesLeft`: of the checked PIN.
PinResult changeTokenPin(const std::string& serial, PinKind kind, const std::string& oldPin,
                         const std::string& newPin, int* retriesLeft);

// Checks the administrator PIN, then makes `newUserPin` the user PIN with all its tries, locked
// or not. `adminRetriesLeft`: of the administrator PIN.
PinResult unlockUserPin(const std::string& serial, const std::string& adminPin,
                        const std::string& newUserPin, int* adminRetriesLeft);

// A text that stays the same while the token stays plugged in and its user PIN is not set anew:
// plugging the token in again or changing or unlocking its user PIN gives another. Empty while
// the token is not present or its user PIN is locked. A process that keeps a user's login keeps
// it only under one stamp.
std::string loginStamp(const std::string& serial);

}  // namespace tokenstore
