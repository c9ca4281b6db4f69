#pragma once
// A value that every thread reads often and that seldom changes (a test points the process at
// another machine): a reader takes the current copy without a lock. Each change makes a new copy;
// the old ones stay for the life of the process, as a reader may still hold one, and nothing of
// it is ever destroyed, so that code running while the process ends (a library's unload) still
// finds it.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/adaptive_mutex.h"

namespace platform {

template <typename T>
class SettledValue {
 public:
  constexpr SettledValue() = default;

  // Moves the value on: the next read makes it anew.
  void changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  // The value, made with `make` under the lock the first time it is read after a change.
  template <typename Make>
  const T& get(Make make) {
    // Read before the copy: a change made meanwhile moves it past the copy's, and the next read
    // makes the value anew.
    const unsigned generation = generation_.load(std::memory_order_acquire);
    const Copy* copy = current_.load(std::memory_order_acquire);
    if (copy && copy->generation == generation) return copy->value;
    std::lock_guard<AdaptiveMutex> lock(mutex_);
    copy = current_.load(std::memory_order_relaxed);
    if (copy && copy->generation == generation) return copy->value;
    if (!kept_) kept_ = new std::vector<const Copy*>();
    const Copy* fresh = new Copy{generation, make()};
    kept_->push_back(fresh);
    current_.store(fresh, std::memory_order_release);
    return fresh->value;
  }

 private:
  struct Copy {
    unsigned generation;
    T value;
  };
  std::atomic<unsigned> generation_{0};
  std::atomic<const Copy*> current_{nullptr};
  AdaptiveMutex mutex_;
  std::vector<const Copy*>* kept_ = nullptr;  // never freed, see above
};

}  // namespace platform
