#include "platform/token_news.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_news.h"
#include "platform/machine.h"

namespace platform::tokens {

namespace {

// Every change to what a folder holds. Opening and closing a file is none: the tokens' lock file
// is opened by every reader.
constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                             IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Folders below tokens/: a token, its applications, an application, its containers, a container.
constexpr int kMaxDepth = 6;
// A process that cannot watch tries again after this long, not at every look.
constexpr auto kRetryAfter = std::chrono::seconds(1);

class Watch {
 public:
  Watch() : forks_(news::forkCount()) {}

  uint64_t generation() {
    const std::string root = platform::machine::root();
    // Signers on several connections look at once; without news none of them waits for the lock.
    if (quick_.nothingNew([&] {
          const std::string* watched = quickRoot_.load();
          return watched && *watched == root;
        }))
      return count_.load();
    std::lock_guard<std::mutex> lock(mutex_);
    quick_.withdraw();
    // A child made by fork shares the parent's queue of news: reading it would take the parent's.
    if (const uint64_t forks = news::forkCount(); forks != forks_) {
      forks_ = forks;
      // The descriptor is the parent's too; closing this process's copy leaves it to the parent.
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      root_.clear();
    }
    if (fd_ < 0 || root != root_) {
      if (!start(root)) return 0;
    } else {
      news::Taking taking = quick_.taking();
      if (drain()) {
        ++count_;
        // The folders are looked at again after the count moved: what is read from now on was
        // read with every folder watched, new ones too.
        if (!watchFolders()) return 0;
      }
    }
    // What the quick look compares with, kept for as long as the watch lives.
    if (roots_.empty() || roots_.back() != root_) roots_.push_back(root_);
    quickRoot_ = &roots_.back();
    quick_.publish(fd_, forks_);
    return count_.load();
  }

 private:
  bool start(const std::string& root) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    root_.clear();
    ++count_;  // nothing read under another root or without a watch holds
    const auto now = std::chrono::steady_clock::now();
    if (failedAt_ && now - *failedAt_ < kRetryAfter && root == failedRoot_) return false;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    root_ = root;
    if (fd_ >= 0 && watchFolders()) {
      failedAt_.reset();
      return true;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    root_.clear();
    failedAt_ = now;
    failedRoot_ = root;
    return false;
  }

  // True when news came; the queue is empty after it.
  bool drain() {
    return news::drain(fd_, [this](const inotify_event& e) { return counts(e); });
  }

  bool counts(const inotify_event& e) const {
    // The tokens' lock file, made at the first use and opened by every reader, tells nothing.
    if (e.len > 0 && std::strcmp(e.name, ".lock") == 0) return false;
    // Of the root only the store's two folders count, not the machine's other files.
    if (e.wd == rootWatch_ && e.len > 0)
      return std::strcmp(e.name, "tokens") == 0 || std::strcmp(e.name, "usb") == 0;
    return true;
  }

  // Watches the root, usb/, tokens/ and every folder under tokens/ (adding a watch that is there
  // already changes nothing). A folder that went meanwhile was reported by its parent's watch.
  bool watchFolders() {
    // The root's entries coming and going, not its files' contents (machine.ini).
    rootWatch_ = ::inotify_add_watch(fd_, root_.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (rootWatch_ < 0) return fail();
    return add(root_ + "/usb") && walk(root_ + "/tokens", 0);
  }

  bool fail() {
    ::close(fd_);
    fd_ = -1;
    root_.clear();
    return false;
  }

  // False when the folder cannot be watched (the user's limit); one that is not there is no
  // failure: its parent's watch reports when it comes.
  bool add(const std::string& dir) {
    if (::inotify_add_watch(fd_, dir.c_str(), kEvents | IN_ONLYDIR) >= 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return true;
    return fail();
  }

  bool walk(const std::string& dir, int depth) {
    if (!add(dir)) return false;
    if (depth >= kMaxDepth) return true;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return true;
    bool ok = true;
    while (ok) {
      const dirent* e = ::readdir(d);
      if (!e) break;
      // Hidden folders are tokens being built; they come in by a rename, which tokens/ reports.
      if (e->d_name[0] == '.' || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
      ok = walk(dir + "/" + e->d_name, depth + 1);
    }
    ::closedir(d);
    return ok;
  }

  std::mutex mutex_;
  uint64_t forks_;
  int fd_ = -1;
  int rootWatch_ = -1;
  std::string root_;
  std::atomic<uint64_t> count_{1};
  // The look without the lock, and the root its queue watches.
  news::QuickLook quick_;
  std::atomic<const std::string*> quickRoot_{nullptr};
  std::deque<std::string> roots_;
  std::optional<std::chrono::steady_clock::time_point> failedAt_;
  std::string failedRoot_;
};

Watch& theWatch() {
  static Watch watch;
  return watch;
}

}  // namespace

uint64_t changeCount() { return theWatch().generation(); }

}  // namespace platform::tokens
