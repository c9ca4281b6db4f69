/*
 * Decides whether a request's caller may send an administrator PIN, by looking the caller up in a
 * ";"-separated setting. AdminPinAllowed asks the process-wide AdminOrigins, whose Allows reads
 * the setting anew and compares the caller with its trimmed, lower-cased entries. A refusal is
 * written into the Outcome, so a handler has to ask before it calls the control and return when
 * the answer is false.
 */
#include "admin_origins.h"

#include "platform/paths.h"
#include "platform/profile.h"
#include "support/errors.h"

namespace handlers {

namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t from = text.find_first_not_of(" \t");
  if (from == std::string::npos) return std::string();
  std::string out = text.substr(from, text.find_last_not_of(" \t") + 1 - from);
  // "https://host/" names the same site as "https://host".
  while (!out.empty() && out.back() == '/') out.pop_back();
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

AdminOrigins& AdminOrigins::Process() {
  static AdminOrigins origins(
      platform::paths::toNativeFrom(platform::paths::programDir(), "config\\cfg.ini"));
  return origins;
}

AdminOrigins::AdminOrigins(std::string cfgFile) : cfgFile_(std::move(cfgFile)) {}

void AdminOrigins::UseConfig(std::string cfgFile) {
  std::lock_guard<std::mutex> lock(mutex_);
  cfgFile_ = std::move(cfgFile);
}

bool AdminOrigins::Allows(const std::string& caller) const {
  if (caller.empty() || caller == CRequestHandlers::kAnonymousPage) return false;
  std::string file;
  {
    // The lock covers the path, which UseConfig may replace; the file is read after the lock is
    // released.
    std::lock_guard<std::mutex> lock(mutex_);
    file = cfgFile_;
  }
  const std::string text = platform::profile::getString(file, "PIN", "ADMINORIGINS", "", 8192);
  std::size_t start = 0;
  // "<=" takes in an empty last piece: "a;" gives "a" at 0, then "" at 2, which is skipped, and
  // the loop ends with start at 3.
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string origin = Trimmed(text.substr(start, end - start));
    // The caller is compared as it came; just the setting's side has been normalized.
    if (!origin.empty() && origin == caller) return true;
    start = end + 1;
  }
  return false;
}

bool AdminPinAllowed(const CRequestHandlers& request, const char* handler, Outcome* out) {
  if (AdminOrigins::Process().Allows(request.caller())) return true;
  LogHandlerRecord(handler, "the administrator PIN is taken only from the authority's sites");
  out->code = tarnwick::kErrAdminPinOrigin;
  out->errText = tarnwick::GetErrorMsg(tarnwick::kErrAdminPinOrigin);
  return false;
}

}  // namespace handlers
