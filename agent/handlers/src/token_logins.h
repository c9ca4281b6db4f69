#pragma once
// Whose a token's login is. The control keeps one login a token for the whole agent, so the agent
// keeps who earned it: the caller whose PIN the token accepted (core/request_handlers.h: caller).
// Only that caller is served by it, and only while it keeps using it: a login unused for
// kIdleBound ends. The control's login outlasts that bound, so a token is also remembered as
// possibly logged in until its login is known to have ended. Only the handler sources include it.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/tick.h"

namespace handlers {

class TokenLogins {
 public:
  using Clock = platform::tick::Clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr std::chrono::minutes kIdleBound{10};

  // The logins of this agent, timed by the machine's clock.
  static TokenLogins& Process();

  explicit TokenLogins(Now now);
  TokenLogins(const TokenLogins&) = delete;
  TokenLogins& operator=(const TokenLogins&) = delete;

  // The token accepted the caller's PIN: the login is the caller's. One that another caller held
  // ends, since the token's one login is now the one just opened: a new user PIN or the token
  // plugged in anew since the other caller verified cannot be told from it. An anonymous page
  // earns nothing: nothing it sends can be told to be the same page's.
  void Verified(const std::string& serial, const std::string& caller);
  // True when the caller holds the token's login and has used it within the idle bound; the use
  // counts from now.
  bool Use(const std::string& serial, const std::string& caller);
  // True while the control may still hold a login of the token that some caller opened.
  bool MayBeLoggedIn(const std::string& serial) const;
  // No caller holds the token's login any more, though the control may (a PIN tried whose outcome
  // is not known, a failure after the PIN was accepted).
  void Disowned(const std::string& serial);
  // The control's login of the token has ended (the control asked for one, a new user PIN).
  void Ended(const std::string& serial);

 private:
  struct Login {
    std::string caller;
    Clock::time_point lastUse;
  };

  const Now now_;
  mutable std::mutex mutex_;
  std::map<std::string, Login> logins_;  // by serial
  std::set<std::string> opened_;         // serials whose login the control may still hold
};

}  // namespace handlers
