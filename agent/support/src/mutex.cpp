#include "support/mutex.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace tarnwick {

// Ownership is kept by hand under a plain lock, not in a recursive timed mutex: libstdc++ times
// that one with pthread_mutex_clocklock, which ThreadSanitizer does not see, so every release
// would look like an unlock of an unlocked mutex and hide the real reports.
struct Mutex::Handle {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner{};
  int depth = 0;
};

Mutex::Mutex() = default;

Mutex::~Mutex() { Close(); }

bool Mutex::Create() {
  if (handle_) return true;
  handle_.reset(new (std::nothrow) Handle);
  return handle_ != nullptr;
}

Mutex::WaitResult Mutex::Wait(int timeoutMs) {
  if (!handle_) return kFailed;
  Handle& h = *handle_;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(h.lock);
  if (h.owner != self) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!h.released.wait_until(guard, deadline, [&] { return h.owner == std::thread::id(); }))
      return kTimedOut;
    h.owner = self;
  }
  ++h.depth;
  return kObtained;
}

void Mutex::Release() {
  if (!handle_) return;
  Handle& h = *handle_;
  std::unique_lock<std::mutex> guard(h.lock);
  if (h.owner != std::this_thread::get_id()) return;
  if (--h.depth > 0) return;
  h.owner = std::thread::id();
  guard.unlock();
  h.released.notify_one();
}

void Mutex::Close() { handle_.reset(); }

}  // namespace tarnwick
