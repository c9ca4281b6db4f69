#include "tokenstore/device_auth.h"

#include <openssl/crypto.h>

#include "platform/profile.h"
#include "store_lock.h"
#include "store_paths.h"
#include "token_ini.h"

namespace tokenstore {

namespace {

// The device's key: the one token.ini keeps, or the default; empty when the kept one is unfit.
std::string deviceKey(const IniSnapshot& ini) {
  const std::string hex = ini.getString("device", "authKey", "");
  if (hex.empty()) return kDefaultDeviceAuthKey;
  long length = 0;
  unsigned char* bytes = OPENSSL_hexstr2buf(hex.c_str(), &length);
  std::string key;
  if (bytes && length == 16) key.assign(reinterpret_cast<const char*>(bytes), size_t(length));
  OPENSSL_clear_free(bytes, size_t(length > 0 ? length : 0));
  return key;
}

}  // namespace

DeviceAuthResult checkDeviceAuth(const std::string& serial,
                                 const std::function<bool(const std::string& key)>& matches,
                                 int* triesLeft) {
  if (triesLeft) *triesLeft = 0;
  if (!isStoreName(serial) || serialIsReserved(serial)) return DeviceAuthResult::NoToken;
  // The counter is read and written under the exclusive lock: two answers given at once on two
  // connections spend two tries.
  StoreLock lock;
  if (!lock.held()) return DeviceAuthResult::NoToken;
  const std::string file = tokenIni(serial);
  IniSnapshot ini;
  if (!ini.read(file)) return DeviceAuthResult::NoToken;
  const int left = ini.getInt("device", "authRetries", kDeviceAuthTries);
  if (left <= 0) return DeviceAuthResult::Blocked;
  const std::string key = deviceKey(ini);
  const bool right = !key.empty() && matches(key);
  const int now = right ? kDeviceAuthTries : left - 1;
  if (now != left &&
      !platform::profile::writeString(file, "device", "authRetries", std::to_string(now)))
    return DeviceAuthResult::NoToken;
  if (triesLeft) *triesLeft = now;
  if (right) return DeviceAuthResult::Ok;
  return now > 0 ? DeviceAuthResult::Wrong : DeviceAuthResult::Blocked;
}

}  // namespace tokenstore
