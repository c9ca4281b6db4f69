#include "support/mutex.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

namespace tarnwick {

struct Mutex::Handle {
  std::recursive_timed_mutex mutex;
  std::atomic<std::thread::id> owner{};
  int depth = 0;  // touched by the owner only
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
  if (!handle_->mutex.try_lock_for(std::chrono::milliseconds(timeoutMs))) return kTimedOut;
  handle_->owner = std::this_thread::get_id();
  ++handle_->depth;
  return kObtained;
}

void Mutex::Release() {
  if (!handle_ || handle_->owner.load() != std::this_thread::get_id()) return;
  if (--handle_->depth == 0) handle_->owner = std::thread::id();
  handle_->mutex.unlock();
}

void Mutex::Close() { handle_.reset(); }

}  // namespace tarnwick
