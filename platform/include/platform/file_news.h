// What the caches of look-ups watched through inotify share: reading a queue's news, and telling
// a process made by fork, whose copy of a queue is its parent's, from the one that opened it.
#pragma once

#include <sys/inotify.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace platform::news {

// Counts the forks that made this process (0 in the first one that asked); a cache that keeps an
// inotify queue remembers the count it opened it under and opens its own when the count moved.
uint64_t forkCount();

// Reads everything queued on `fd` (opened IN_NONBLOCK) and asks `counts` of each event; true when
// it said yes to one. The queue is empty after it.
bool drain(int fd, const std::function<bool(const inotify_event&)>& counts);

// Held by a thread from before it takes news until its count has moved, for QuickLook.
class Taking {
 public:
  explicit Taking(std::atomic<unsigned>& taking) : taking_(taking) { ++taking_; }
  ~Taking() { --taking_; }
  Taking(const Taking&) = delete;
  Taking& operator=(const Taking&) = delete;

 private:
  std::atomic<unsigned>& taking_;
};

// Whether news may be waiting on `fd`, told without taking it and without the cache's lock:
// true when some is queued, when a thread is taking news at this moment (its count may not have
// moved yet), and when it cannot be told.
bool waiting(int fd, const std::atomic<unsigned>& taking);

// The look of a cache at its queue that takes no lock: many threads look at once, and none waits
// for another while no news comes. The cache publishes its queue under its lock once every news
// taken has been counted, withdraws it under the lock before anything that may close or replace
// it, and takes news while holding `taking()`.
class QuickLook {
 public:
  // True when all news queued on the published queue before the call has been counted, and
  // `same()` (asked after the queue is read, so that it sees what was published with it) holds.
  template <typename Same>
  bool nothingNew(Same same) const {
    const int fd = fd_.load();
    return fd >= 0 && same() && forks_.load() == forkCount() && !waiting(fd, taking_);
  }
  bool nothingNew() const {
    return nothingNew([] { return true; });
  }
  void publish(int fd, uint64_t forks) {
    forks_ = forks;
    fd_ = fd;
  }
  void withdraw() { fd_ = -1; }
  Taking taking() { return Taking(taking_); }

 private:
  std::atomic<int> fd_{-1};
  std::atomic<uint64_t> forks_{0};
  std::atomic<unsigned> taking_{0};
};

}  // namespace platform::news
