#pragma once
// A value that every thread reads often and that seldom changes (a test points the process at
// another machine): a reader takes a copy of the current value without a lock. Each change makes
// a new copy; the old ones stay while the value lives, as a reader may still be copying one. Once
// the value itself is gone (its library unloaded, the process ending), each read makes the value
// anew, as without the cache: code that runs then, a library's last journal record, still finds
// it.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/adaptive_mutex.h"

namespace platform {

template <typename T>
class SettledValue {
 public:
  constexpr SettledValue() = default;
  SettledValue(const SettledValue&) = delete;
  SettledValue& operator=(const SettledValue&) = delete;
  ~SettledValue() {
    gone_.store(true, std::memory_order_release);
    current_.store(nullptr, std::memory_order_release);
    if (kept_) {
      for (const Copy* copy : *kept_) delete copy;
      delete kept_;
      kept_ = nullptr;
    }
  }

  // Moves the value on: the next read makes it anew.
  void changed() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  // The value, made with `make` under the lock the first time it is read after a change.
  template <typename Make>
  T get(Make make) {
    if (gone_.load(std::memory_order_acquire)) return make();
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
  std::atomic<bool> gone_{false};
  std::atomic<unsigned> generation_{0};
  std::atomic<const Copy*> current_{nullptr};
  AdaptiveMutex mutex_;
  std::vector<const Copy*>* kept_ = nullptr;  // every copy made, freed with the value
};

}  // namespace platform
