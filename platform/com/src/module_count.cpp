#include "platform/com/server/module_count.h"

#include <atomic>

namespace platform::com::server {

namespace {
std::atomic<int32_t> g_objects{0};
std::atomic<int32_t> g_locks{0};
}  // namespace

void objectCreated() { ++g_objects; }
void objectDestroyed() { --g_objects; }
void lockServer(bool lock) { lock ? ++g_locks : --g_locks; }
bool canUnload() { return g_objects.load() == 0 && g_locks.load() == 0; }
int32_t liveObjects() { return g_objects.load(); }

}  // namespace platform::com::server
