#pragma once
// Process-wide objects that start-up fills before any listener thread exists and that requests
// only read afterwards.
#include <string>

#include "support/mutex.h"

namespace tarnwick {

// The version text of the configuration (VERSION/VER), answered by the version requests.
const std::string& Version();
void SetVersion(const std::string& version);

// Serialises the dispatch of GET messages; created at start-up, closed when the agent ends.
Mutex& RequestMutex();

}  // namespace tarnwick
