#pragma once
// A mutex whose wait can be bounded, for locks that a hung tool or library may hold for long (a
// repair, a vendor library's binding): TimedLockable, so std::unique_lock takes it with a
// duration. Built on a plain mutex and a condition rather than std::timed_mutex, which libstdc++
// waits in with pthread_mutex_clocklock, a call ThreadSanitizer does not see: every release of
// one would be reported as an unlock of an unlocked mutex and hide the real reports.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class TimedMutex {
 public:
  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  void lock() {
    std::unique_lock<std::mutex> guard(lock_);
    released_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard<std::mutex> guard(lock_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    return try_lock_until(std::chrono::steady_clock::now() + wait);
  }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!released_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex lock_;
  std::condition_variable released_;
  bool held_ = false;
};

}  // namespace platform
