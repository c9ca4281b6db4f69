#pragma once
// A token's device authentication: the host proves it knows the device's authentication key by
// encrypting the device's challenge with it. A wrong answer spends one of the device's tries, the
// right one restores them, and a device whose tries are spent accepts no answer any more.
#include <functional>
#include <string>

namespace tokenstore {

// The key a token leaves the factory with, the common default of such devices; token.ini
// [device] authKey (32 hexadecimal digits) holds another when one was set.
inline constexpr char kDefaultDeviceAuthKey[] = "1234567812345678";
inline constexpr int kDeviceAuthTries = 10;

enum class DeviceAuthResult { Ok, Wrong, Blocked, NoToken };

// Judges an answer: `matches` gets the device's 16-byte key and tells whether the answer is the
// right one for it. `triesLeft` after the check.
DeviceAuthResult checkDeviceAuth(const std::string& serial,
                                 const std::function<bool(const std::string& key)>& matches,
                                 int* triesLeft);

}  // namespace tokenstore
