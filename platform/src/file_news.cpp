#include "platform/file_news.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform::news {

namespace {

std::atomic<uint64_t> g_forks{0};

}  // namespace

uint64_t forkCount() {
  // Registered at the first use, before the fork it must see.
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); });
    return true;
  }();
  (void)registered;
  return g_forks.load();
}

bool drain(int fd, const std::function<bool(const inotify_event&)>& counts) {
  alignas(inotify_event) char buffer[4096];
  bool news = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (counts(*e)) news = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return news;
}

bool waiting(int fd, const std::atomic<unsigned>& taking) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued != 0) return true;
  // A thread that took news before the queue was asked marked itself first; once it lets go,
  // its count has moved.
  return taking.load() != 0;
}

}  // namespace platform::news
