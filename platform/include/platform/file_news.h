// What the caches of look-ups watched through inotify share: reading a queue's news, and telling
// a process made by fork, whose copy of a queue is its parent's, from the one that opened it.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <functional>

namespace platform::news {

// Counts the forks that made this process (0 in the first one that asked); a cache that keeps an
// inotify queue remembers the count it opened it under and opens its own when the count moved.
uint64_t forkCount();

// Reads everything queued on `fd` (opened IN_NONBLOCK) and asks `counts` of each event; true when
// it said yes to one. The queue is empty after it.
bool drain(int fd, const std::function<bool(const inotify_event&)>& counts);

}  // namespace platform::news
