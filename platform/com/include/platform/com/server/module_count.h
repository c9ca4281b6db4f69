#pragma once
// Live objects and LockServer locks of one server library: DllCanUnloadNow answers S_OK only when
// both are zero. A server library links this statically and hides its symbols, so each library
// counts for itself.
#include <cstdint>

namespace platform::com::server {

void objectCreated();
void objectDestroyed();
void lockServer(bool lock);
bool canUnload();
int32_t liveObjects();

}  // namespace platform::com::server
