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

// Held by a thread from before it takes news until its count has moved, for `waiting`.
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
// moved yet), and when it cannot be told. False means that all news queued before the call has
// been counted: many threads look at once, and none waits for another.
bool waiting(int fd, const std::atomic<unsigned>& taking);

}  // namespace platform::news
