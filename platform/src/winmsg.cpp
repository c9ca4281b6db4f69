#include "platform/winmsg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/machine.h"
#include "platform/unique_fd.h"
#include "platform/winerror.h"

namespace platform::winmsg {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMagic = 0x314d5756;  // "VWM1"
enum Kind : uint32_t { kSend = 1, kPost = 2 };
struct Header {
  uint32_t magic, kind, msg, reserved;
  uint64_t wParam;
  int64_t lParam;
  uint64_t dwData;
  uint64_t size;
};
enum Status : uint32_t { kDelivered = 0, kRefused = 1 };
struct Reply {
  uint32_t status, reserved;
  int64_t result;
};

// A sender writes its whole message right after connecting, so a receiver waits this long for it
// at most; a post is queued within the same bound.
constexpr int kTransferBoundMs = 2000;
// Socket names are cut to this many bytes (the rest of a long title goes into a hash), so that
// the socket's address fits sockaddr_un however deep the machine root lies.
constexpr size_t kMaxName = 64;

// ---- names ----

std::string hex(uint64_t v, int digits) {
  static const char d[] = "0123456789abcdef";
  std::string s(digits, '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[i] = d[v & 15];
  return s;
}

// The title as a file name that keeps its readable bytes (UTF-8 ones included) and encodes the
// rest, so that two titles never share a name.
std::string nameOf(const std::string& title) {
  std::string name;
  for (size_t i = 0; i < title.size(); ++i) {
    const unsigned char c = title[i];
    if (c == '/' || c == '%' || c < 0x20 || c == 0x7f || (i == 0 && (c == '.' || c == '~')))
      name += "%" + hex(c, 2);
    else
      name += char(c);
  }
  if (!name.empty() && name.size() <= kMaxName) return name;
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : title) h = (h ^ c) * 1099511628211ull;
  return "~" + hex(h, 16) + hex(title.size(), 8);
}

std::string ipcDir() { return machine::root() + "/ipc"; }

UniqueFd openDir(bool create, std::string* error) {
  const std::string dir = ipcDir();
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(machine::root(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = "cannot create " + dir + ": " + std::strerror(errno);
      return UniqueFd();
    }
  }
  UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid() && error) *error = "cannot open " + dir + ": " + std::strerror(errno);
  // A window opens only in a folder of its user's that nobody else may enter.
  struct stat st {};
  if (create && fd.valid() &&
      (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() ||
       ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0))) {
    if (error) *error = dir + " is not this user's own folder";
    return UniqueFd();
  }
  return fd;
}

// The socket's address through the folder's descriptor, which keeps it short.
bool addressOf(int dir, const std::string& file, sockaddr_un* a, socklen_t* len) {
  const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + file;
  if (path.size() >= sizeof(a->sun_path)) return false;
  std::memset(a, 0, sizeof(*a));
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  *len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

bool sameFile(int fd, int dir, const std::string& file) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::fstatat(dir, file.c_str(), &b, 0) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The lock file that a live window holds: true when someone holds it. A window found dead has
// its socket and lock file removed, unless another process is busy with the same title.
bool liveOrClean(int dir, const std::string& name) {
  const std::string lockName = name + ".lock";
  UniqueFd lock(::openat(dir, lockName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!lock.valid()) return false;
  // A window takes its lock before its socket is in place: it counts once both are.
  struct stat st {};
  if (::flock(lock.get(), LOCK_SH | LOCK_NB) != 0)
    return errno == EWOULDBLOCK && ::fstatat(dir, (name + ".win").c_str(), &st, 0) == 0;
  ::flock(lock.get(), LOCK_UN);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 && sameFile(lock.get(), dir, lockName)) {
    ::unlinkat(dir, (name + ".win").c_str(), 0);
    ::unlinkat(dir, lockName.c_str(), 0);
  }
  return false;
}

std::string exeOf(pid_t pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf));
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void setTimeouts(int fd, int ms) {
  ms = std::max(ms, 1);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool readAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool peerOf(int fd, ucred* cred) {
  socklen_t len = sizeof(*cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &len) == 0;
}

}  // namespace

bool senderFromFolder(const Sender& sender, const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::canonical(folder, ec);
  return !ec && !sender.exe.empty() && std::filesystem::path(sender.exe).parent_path() == wanted;
}

namespace {

Sender self() { return Sender{::getpid(), ::geteuid(), exeOf(::getpid())}; }

}  // namespace

// ---- the receiving side ----

struct Window::State {
  std::string title, name;
  UniqueFd dir, lock, listener;
  Handler handler;
  SenderCheck check;
  RefusalNote refused;
  std::thread::id owner;
  std::atomic<bool> open{false};
};

namespace {

// The open windows of this process, for sends from a window's own thread.
std::mutex g_mutex;
std::map<std::string, std::weak_ptr<Window::State>> g_windows;

std::shared_ptr<Window::State> localWindow(const std::string& title) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_windows.find(title);
  return it == g_windows.end() ? nullptr : it->second.lock();
}

std::vector<std::shared_ptr<Window::State>> windowsOfThisThread() {
  std::vector<std::shared_ptr<Window::State>> mine;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& [title, weak] : g_windows)
    if (auto s = weak.lock(); s && s->owner == std::this_thread::get_id()) mine.push_back(s);
  return mine;
}

void serve(Window::State& st, UniqueFd conn) {
  ucred cred{};
  if (!peerOf(conn.get(), &cred)) return;
  setTimeouts(conn.get(), kTransferBoundMs);
  Header h{};
  if (!readAll(conn.get(), &h, sizeof(h)) || h.magic != kMagic || h.size > kMaxData ||
      (h.kind != kSend && h.kind != kPost))
    return;
  Message m;
  m.sender = Sender{cred.pid, cred.uid, exeOf(cred.pid)};
  // Another user's message, or one the window does not admit, is refused before it is read.
  if (cred.uid != ::geteuid() || (st.check && !st.check(m.sender))) {
    if (st.refused) st.refused(m.sender);
    const Reply r{kRefused, 0, 0};
    if (h.kind == kSend) writeAll(conn.get(), &r, sizeof(r));
    return;
  }
  m.data.resize(h.size);
  if (h.size > 0 && !readAll(conn.get(), m.data.data(), m.data.size())) return;
  m.msg = h.msg;
  m.wParam = h.wParam;
  m.lParam = h.lParam;
  m.dwData = h.dwData;
  const Handler handler = st.handler;  // the handler may close the window
  const Reply r{kDelivered, 0, handler ? handler(m) : 0};
  if (h.kind == kSend) writeAll(conn.get(), &r, sizeof(r));
}

void dispatchState(const std::shared_ptr<Window::State>& st) {
  while (st->open) {
    UniqueFd conn(::accept4(st->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) {
      if (errno == EINTR) continue;
      return;
    }
    serve(*st, std::move(conn));
  }
}

bool failOpen(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

Window::Window(std::string title) : title_(std::move(title)) {}

Window::~Window() { close(); }

bool Window::isOpen() const { return state_ && state_->open; }

int Window::fd() const { return state_ ? state_->listener.get() : -1; }

void Window::setSenderCheck(SenderCheck check, RefusalNote refused) {
  if (!state_) state_ = std::make_shared<State>();
  state_->check = std::move(check);
  state_->refused = std::move(refused);
}

bool Window::open(Handler handler, std::string* error) {
  if (isOpen()) return failOpen(error, "the window is open already");
  auto st = state_ ? state_ : std::make_shared<State>();
  st->title = title_;
  st->name = nameOf(title_);
  st->dir = openDir(true, error);
  if (!st->dir.valid()) return false;
  const std::string lockName = st->name + ".lock";
  // The title is this window's while it holds the lock file; a prober holds it a moment, so a
  // taken lock is tried again for a little while before the title counts as taken.
  const auto until = Clock::now() + std::chrono::milliseconds(200);
  for (;;) {
    UniqueFd lock(::openat(st->dir.get(), lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock.valid()) return failOpen(error, "cannot create the lock of \"" + title_ + "\"");
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      if (!sameFile(lock.get(), st->dir.get(), lockName)) continue;  // removed meanwhile
      st->lock = std::move(lock);
      break;
    }
    if (Clock::now() > until) return failOpen(error, "a window titled \"" + title_ + "\" exists");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The title itself, for the list of windows.
  if (::ftruncate(st->lock.get(), 0) != 0 ||
      ::pwrite(st->lock.get(), title_.data(), title_.size(), 0) != ssize_t(title_.size()))
    return failOpen(error, "cannot write the lock of \"" + title_ + "\"");
  // Bound and listening under a name of its own, then renamed into place, so that a socket
  // under the window's name always answers while its program lives.
  const std::string temp = st->name + "." + std::to_string(::getpid()) + ".tmp";
  const std::string final = st->name + ".win";
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!addressOf(st->dir.get(), temp, &addr, &len)) return failOpen(error, "ipc/ lies too deep");
  st->listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ::unlinkat(st->dir.get(), temp.c_str(), 0);
  if (!st->listener.valid() || ::bind(st->listener.get(), (sockaddr*)&addr, len) != 0 ||
      ::fchmodat(st->dir.get(), temp.c_str(), 0600, 0) != 0 ||
      ::listen(st->listener.get(), SOMAXCONN) != 0 ||
      ::renameat(st->dir.get(), temp.c_str(), st->dir.get(), final.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlinkat(st->dir.get(), temp.c_str(), 0);
    st->listener.reset();
    return failOpen(error, "cannot open the window \"" + title_ + "\": " + why);
  }
  st->handler = std::move(handler);
  st->owner = std::this_thread::get_id();
  st->open = true;
  state_ = st;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_windows[title_] = st;
  return true;
}

void Window::close() {
  if (!isOpen()) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(title_);
    if (it != g_windows.end() && it->second.lock() == state_) g_windows.erase(it);
  }
  // Held until the fresh state has taken over the sender check: it may be the last owner.
  const std::shared_ptr<State> old = state_;
  State& st = *old;
  st.open = false;
  // Removed while the lock is held, so that nobody takes the title in between.
  ::unlinkat(st.dir.get(), (st.name + ".win").c_str(), 0);
  ::unlinkat(st.dir.get(), (st.name + ".lock").c_str(), 0);
  st.listener.reset();
  st.lock.reset();
  st.dir.reset();
  state_ = std::make_shared<State>();
  state_->check = st.check;
  state_->refused = st.refused;
}

void Window::dispatch() {
  if (isOpen()) dispatchState(state_);
}

// ---- the sending side ----

namespace {

long connectTo(const std::string& title, int timeoutMs, UniqueFd* out) {
  UniqueFd dir = openDir(false, nullptr);
  if (!dir.valid()) return kErrorInvalidWindowHandle;
  const std::string name = nameOf(title);
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!addressOf(dir.get(), name + ".win", &addr, &len)) return kErrorInvalidWindowHandle;
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return kErrorInvalidWindowHandle;
  setTimeouts(sock.get(), timeoutMs);  // a full backlog makes connect wait this long at most
  int rc;
  do {
    rc = ::connect(sock.get(), (sockaddr*)&addr, len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EAGAIN || errno == EINPROGRESS) return kErrorTimeout;
    if (errno == ECONNREFUSED) liveOrClean(dir.get(), name);
    return kErrorInvalidWindowHandle;
  }
  *out = std::move(sock);
  return kErrorSuccess;
}

bool writeMessage(int fd, Kind kind, const Message& m) {
  const Header h{kMagic, kind, m.msg, 0, m.wParam, m.lParam, m.dwData, m.data.size()};
  return writeAll(fd, &h, sizeof(h)) && writeAll(fd, m.data.data(), m.data.size());
}

}  // namespace

bool findWindow(const std::string& title) {
  if (auto st = localWindow(title); st && st->open) return true;
  UniqueFd dir = openDir(false, nullptr);
  return dir.valid() && liveOrClean(dir.get(), nameOf(title));
}

std::vector<std::string> windowTitles() {
  std::vector<std::string> titles;
  UniqueFd dir = openDir(false, nullptr);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(ipcDir(), ec)) {
    const std::string file = entry.path().filename().string();
    if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".lock") != 0) continue;
    UniqueFd lock(::openat(dir.get(), file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!lock.valid() || !liveOrClean(dir.get(), file.substr(0, file.size() - 5))) continue;
    std::string title(4096, '\0');
    const ssize_t n = ::pread(lock.get(), title.data(), title.size(), 0);
    if (n < 0) continue;
    title.resize(size_t(n));
    titles.push_back(title);
  }
  std::sort(titles.begin(), titles.end());
  return titles;
}

long sendMessage(const std::string& title, const Message& message, int timeoutMs, int64_t* result) {
  if (message.data.size() > kMaxData) return kErrorInvalidParameter;
  timeoutMs = std::max(timeoutMs, 1);
  // A window of the calling thread has its handler called at once, as Windows does.
  if (auto st = localWindow(title); st && st->open && st->owner == std::this_thread::get_id()) {
    Message m = message;
    m.sender = self();
    if (st->check && !st->check(m.sender)) {
      if (st->refused) st->refused(m.sender);
      return kErrorAccessDenied;
    }
    const Handler handler = st->handler;
    const int64_t r = handler ? handler(m) : 0;
    if (result) *result = r;
    return kErrorSuccess;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  UniqueFd sock;
  if (const long rc = connectTo(title, timeoutMs, &sock)) return rc;
  if (!writeMessage(sock.get(), kSend, message)) {
    // A refusal comes as soon as the header has been read, and the window hangs up.
    Reply r{};
    const bool refused = readAll(sock.get(), &r, sizeof(r)) && r.status == kRefused;
    return refused ? kErrorAccessDenied : kErrorInvalidWindowHandle;
  }
  // While it waits, the thread's own windows take what is sent to them.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return kErrorTimeout;
    const auto mine = windowsOfThisThread();
    std::vector<pollfd> fds{{sock.get(), POLLIN, 0}};
    for (const auto& w : mine) fds.push_back({w->listener.get(), POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), int(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) return kErrorInvalidWindowHandle;
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) dispatchState(mine[i - 1]);
    if (n > 0 && fds[0].revents) break;
  }
  Reply r{};
  if (!readAll(sock.get(), &r, sizeof(r))) return kErrorInvalidWindowHandle;
  if (r.status == kRefused) return kErrorAccessDenied;
  if (result) *result = r.result;
  return kErrorSuccess;
}

long sendCopyData(const std::string& title, const std::string& data, int timeoutMs,
                  int64_t* result) {
  Message m;
  m.msg = kWmCopyData;
  m.data = data;
  return sendMessage(title, m, timeoutMs, result);
}

long postMessage(const std::string& title, uint32_t msg, uint64_t wParam, int64_t lParam) {
  UniqueFd sock;
  if (const long rc = connectTo(title, kTransferBoundMs, &sock)) return rc;
  Message m;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  return writeMessage(sock.get(), kPost, m) ? kErrorSuccess : kErrorInvalidWindowHandle;
}

}  // namespace platform::winmsg
