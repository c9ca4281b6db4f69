#pragma once
// A mutex for critical sections of a few hundred nanoseconds that many threads pass at once (a
// table looked up by every request): a thread that finds it held tries again for a moment before
// it sleeps. With std::mutex it sleeps at once, and the sleep and the wake-up cost a hundred
// times the section, and more when the woken thread has to wait for a processor.
// Lockable, so std::lock_guard and std::unique_lock take it.
#include <pthread.h>

namespace platform {

class AdaptiveMutex {
 public:
  constexpr AdaptiveMutex() noexcept = default;
  // Nothing to destroy for a statically initialised mutex (as std::mutex does): one in static
  // storage then still works for a thread that runs on while the process ends.
  ~AdaptiveMutex() = default;
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

}  // namespace platform
