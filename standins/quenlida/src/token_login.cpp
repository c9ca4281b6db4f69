#include "token_login.h"

#include <map>
#include <mutex>

#include "tokenstore/token_pins.h"

namespace quenlida::login {

namespace {

struct Login {
  std::shared_ptr<const tokenstore::KeySession> session;
  std::string stamp;  // tokenstore::loginStamp when the PIN was accepted
};

std::mutex g_mutex;
std::map<std::string, Login>& logins() {
  static std::map<std::string, Login> map;
  return map;
}

}  // namespace

tokenstore::PinResult logIn(const std::string& serial, const std::string& pin, int* retriesLeft) {
  tokenstore::PinResult result = tokenstore::PinResult::NoToken;
  std::shared_ptr<const tokenstore::KeySession> session =
      tokenstore::KeySession::open(serial, pin, &result, retriesLeft);
  const std::string stamp = session ? tokenstore::loginStamp(serial) : std::string();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (session && !stamp.empty())
    logins()[serial] = Login{std::move(session), stamp};
  else
    logins().erase(serial);
  return result;
}

std::shared_ptr<const tokenstore::KeySession> session(const std::string& serial) {
  std::shared_ptr<const tokenstore::KeySession> found;
  std::string stamp;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = logins().find(serial);
    if (it == logins().end()) return nullptr;
    found = it->second.session;
    stamp = it->second.stamp;
  }
  // Read outside the lock: the store's state may take a moment, and other tokens' logins wait
  // for nothing.
  const std::string now = tokenstore::loginStamp(serial);
  if (now.empty() || now != stamp) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = logins().find(serial);
    if (it != logins().end() && it->second.stamp == stamp) logins().erase(it);
    return nullptr;
  }
  return found;
}

void logOut(const std::string& serial) {
  std::lock_guard<std::mutex> lock(g_mutex);
  logins().erase(serial);
}

}  // namespace quenlida::login
