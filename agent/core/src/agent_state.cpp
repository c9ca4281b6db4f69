#include "core/agent_state.h"

namespace tarnwick {

namespace {

std::string& VersionText() {
  static std::string version = "1.0.18.1";
  return version;
}

}  // namespace

const std::string& Version() { return VersionText(); }

void SetVersion(const std::string& version) { VersionText() = version; }

Mutex& RequestMutex() {
  static Mutex mutex;
  return mutex;
}

}  // namespace tarnwick
