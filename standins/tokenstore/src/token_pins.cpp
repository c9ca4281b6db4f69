#include "tokenstore/token_pins.h"

#include <sys/stat.h>

#include "platform/profile.h"
#include "store_lock.h"
#include "store_paths.h"
#include "token_ini.h"

namespace tokenstore {

namespace {

// Writes the new PIN of `section` once the authorising PIN was accepted. The token may have gone
// meanwhile; then nothing is written.
PinResult setPin(const std::string& serial, const char* section, const std::string& pin) {
  StoreLock lock;
  if (!lock.held()) return PinResult::NoToken;
  IniSnapshot ini;
  if (!ini.read(tokenIni(serial))) return PinResult::NoToken;
  return writePin(tokenIni(serial), section, pin, ini.getInt("token", "maxRetries", 6))
             ? PinResult::Ok
             : PinResult::NoToken;
}

}  // namespace

PinResult changeTokenPin(const std::string& serial, PinKind kind, const std::string& oldPin,
                         const std::string& newPin, int* retriesLeft) {
  if (newPin.empty()) return PinResult::Wrong;
  const PinResult checked = verifyPin(serial, kind, oldPin, retriesLeft);
  if (checked != PinResult::Ok) return checked;
  return setPin(serial, kind == PinKind::User ? "user" : "admin", newPin);
}

PinResult unlockUserPin(const std::string& serial, const std::string& adminPin,
                        const std::string& newUserPin, int* adminRetriesLeft) {
  if (newUserPin.empty()) return PinResult::Wrong;
  const PinResult checked = verifyPin(serial, PinKind::Admin, adminPin, adminRetriesLeft);
  if (checked != PinResult::Ok) return checked;
  return setPin(serial, "user", newUserPin);
}

std::string loginStamp(const std::string& serial) {
  TokenInfo info;
  if (!presentToken(serial, &info) || info.userRetriesLeft <= 0) return std::string();
  struct stat st {};
  if (::stat(usbDeviceFile(info.vid, info.pid, info.serial).c_str(), &st) != 0)
    return std::string();
  IniSnapshot ini;
  if (!ini.read(tokenIni(serial))) return std::string();
  // Each plug writes a new device file; each new user PIN gets a new salt.
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + ini.getString("user", "salt", "");
}

}  // namespace tokenstore
