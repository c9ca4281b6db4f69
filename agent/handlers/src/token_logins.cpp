#include "token_logins.h"

#include "core/request_handlers.h"

namespace handlers {

TokenLogins& TokenLogins::Process() {
  static TokenLogins logins(platform::tick::now);
  return logins;
}

TokenLogins::TokenLogins(Now now) : now_(std::move(now)) {}

void TokenLogins::Verified(const std::string& serial, const std::string& caller) {
  const Clock::time_point at = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.insert(serial);
  if (caller == CRequestHandlers::kAnonymousPage)
    logins_.erase(serial);
  else
    logins_[serial] = Login{caller, at};
}

bool TokenLogins::Use(const std::string& serial, const std::string& caller) {
  const Clock::time_point at = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = logins_.find(serial);
  if (it == logins_.end() || it->second.caller != caller) return false;
  if (at - it->second.lastUse >= kIdleBound) {
    logins_.erase(it);
    return false;
  }
  it->second.lastUse = at;
  return true;
}

bool TokenLogins::MayBeLoggedIn(const std::string& serial) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_.count(serial) != 0;
}

void TokenLogins::Disowned(const std::string& serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  logins_.erase(serial);
  opened_.insert(serial);
}

void TokenLogins::Ended(const std::string& serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  logins_.erase(serial);
  opened_.erase(serial);
}

}  // namespace handlers
