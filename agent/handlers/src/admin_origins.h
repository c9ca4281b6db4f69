#pragma once
// Who may send the administrator PIN: the authority's own sites, which the setting
// [PIN] ADMINORIGINS of config\cfg.ini names (origins such as "https://www.example.cn", separated
// by ";"). Any web page can call the agent, and with a token's default administrator PIN any of
// them could otherwise set a user PIN of its own. Other pages and local programs are refused
// before the control is asked, so no administrator try is spent. Only the handler sources
// include it.
#include <mutex>
#include <string>

#include "control_handler.h"
#include "core/request_handlers.h"

namespace handlers {

class AdminOrigins {
 public:
  // The setting of this agent's program folder.
  static AdminOrigins& Process();

  explicit AdminOrigins(std::string cfgFile);
  AdminOrigins(const AdminOrigins&) = delete;
  AdminOrigins& operator=(const AdminOrigins&) = delete;

  // Reads the setting from another file from now on (tests).
  void UseConfig(std::string cfgFile);

  // True when `caller` is a page origin that the setting names. Read at every request, so that a
  // changed setting counts at once.
  bool Allows(const std::string& caller) const;

 private:
  mutable std::mutex mutex_;
  std::string cfgFile_;
};

// True when the request's caller may send the administrator PIN; otherwise `out` holds the
// refusal, logged under `handler`.
bool AdminPinAllowed(const CRequestHandlers& request, const char* handler, Outcome* out);

}  // namespace handlers
