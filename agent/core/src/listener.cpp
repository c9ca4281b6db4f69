#include "core/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <thread>
#include <unordered_map>

#include "core/crash_handler.h"
#include "core/msg_part.h"
#include "core/msg_part_store.h"
#include "core/parse_request.h"
#include "core/quick_request.h"
#include "core/request_budget.h"
#include "platform/openssl/ptr.h"
#include "platform/socket_table.h"
#include "platform/text.h"
#include "support/errors.h"
#include "support/log.h"

namespace {

// Lower-case "get" counts as well: the request line has always been compared that way.
bool IsGetRequest(const std::string& text) {
  return text.size() >= 3 && (text[0] == 'G' || text[0] == 'g') &&
         (text[1] == 'E' || text[1] == 'e') && (text[2] == 'T' || text[2] == 't');
}

void SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  ::fcntl(fd, F_SETFL, flags);
}

// True when the peer has sent nothing after its request (or has closed its end): what did come
// is taken in, as a lingering close would.
bool NothingMoreCame(int fd) {
  char sink[512];
  for (;;) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
}

void SetTimeouts(int fd, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Each listener may keep up to kMaxConnections open; the process's descriptor limit must allow
// both listeners theirs, with room for the log, the controls and the token store.
std::size_t ConnectionBound() {
  static const std::size_t bound = [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Big buffers (a request of megabytes, the parts of a GET message) go back to the system
    // when they are freed instead of staying in the heap after an attack.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Every thread that allocates would otherwise get a heap of its own (up to eight per core),
    // each keeping its high-water mark: the agent's memory would follow the most requests it
    // ever served at once. A heap for each thread that commonly serves at once (the loops and a
    // worker per core) bounds it; fewer would make the requests of those threads queue for the
    // heaps' locks, and what the heaps hold free goes back to the system each second anyway.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(2 * cores, 8u, 16u)));
    const std::size_t reserve = 256;
    const std::size_t usable =
        limit.rlim_cur > 2 * reserve ? static_cast<std::size_t>(limit.rlim_cur) - reserve : 64;
    return std::max<std::size_t>(16, std::min(CListener::kMaxConnections, usable / 2));
  }();
  return bound;
}

// Expired GET parts go on a timer of their own, shared by the listeners and their loops. Then
// what the heaps hold free in whole pages (a big request's buffers, the parts, what a burst of
// connections left) is given back to the system, so that the agent's memory follows what it
// holds now rather than the most it ever held.
void SweepPartStore() {
  static std::atomic<int64_t> last{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          CListener::Clock::now().time_since_epoch())
                          .count();
  int64_t seen = last.load();
  if (now - seen < 1000 || !last.compare_exchange_strong(seen, now)) return;
  CMsgPartStore::Instance().Sweep();
  ::malloc_trim(0);
}

CListener::Clock::time_point After(CListener::Clock::time_point t, int ms) {
  return t + std::chrono::milliseconds(ms);
}

}  // namespace

// One event loop: its thread and epoll set, and the connections it accepted, which only it
// touches (apart from those handed to a worker).
struct CListener::EventLoop {
  platform::UniqueFd epollFd;
  platform::UniqueFd wakeFd;
  std::thread thread;
  bool acceptPaused = false;
  // Every open connection, oldest first in `age`.
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections;
  std::list<Connection*> age;
  std::vector<std::unique_ptr<Connection>> closed;  // freed after the events that name them
  std::size_t parked = 0;
  // Back from the workers, with whether the peer may still send. A lock of the loop's own, so that
  // a worker giving a connection back does not wait for the others handing out work.
  platform::AdaptiveMutex returnMutex;
  std::vector<std::pair<Connection*, bool>> returned;
  // Set with `returned` for connections the worker closed itself, whose return does not wake the
  // loop: it takes them at its next turn.
  std::atomic<bool> anyReturned{false};
  // Set by the request budget from any thread: one of this loop's requests is to be given up.
  std::atomic<bool> evictions{false};
};

// A worker's own place to wait: the loop hands a request to one idle worker and wakes that one
// only, instead of all of them contending for a shared queue's lock to find out who takes it.
// A semaphore, as posting one takes no lock that the waking worker may hold.
struct CListener::Worker {
  Worker() { sem_init(&ready, 0, 0); }
  ~Worker() { sem_destroy(&ready); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Posted once `job` is set; posted without a job, the worker ends.
  sem_t ready;
  std::atomic<Connection*> job{nullptr};
};

struct CListener::Connection {
  EventLoop* loop = nullptr;
  platform::UniqueFd fd;
  platform::openssl::SslPtr ssl;
  Phase phase = Phase::kReading;
  http::RequestFramer framer;
  Clock::time_point headerDeadline, requestDeadline, until;
  std::list<Connection*>::iterator age;
  uint32_t watched = 0;  // the events epoll reports for it; 0 when it is not watched
  // What the worker is given.
  Handover how = Handover::kRequest;
  std::string text;
  CMsgPart part;
  bool waited = false;
  std::string previous;
  std::unique_ptr<CInFlightAnswer> inFlight;
  // Bytes came after the request, with it or later.
  bool surplus = false;
  // Answered, and nothing more had come from the peer: closed at once instead of lingering.
  bool done = false;
  // What the loop logged of the request, written with the rest of it once it is answered.
  tarnwick::CLog::Gathered logged;
  // The request's bytes in the agent's budget, from the first byte read until it is served.
  CRequestBudget::Share share;
};

CListener::CListener(const char* className, int port) : className_(className), port_(port) {}

CListener::~CListener() { StopHttpSrv(); }

void CListener::ServeWithLastGuard(CParseRequest& request, const std::function<void()>& serve) {
  const char* what = nullptr;
  try {
    serve();
    return;
  } catch (const std::exception& e) {
    what = e.what();
    TW_LOG("CListener::ServeWithLastGuard", "exception: %s", what);
  } catch (...) {
    TW_LOG("CListener::ServeWithLastGuard", "unknown exception");
  }
  if (request.answered()) return;
  try {
    request.SendFailMsg();
  } catch (...) {
    TW_LOG("CListener::ServeWithLastGuard", "the failure answer could not be sent");
  }
}

bool CListener::CreateListenSocket() {
  maxConnections_ = ConnectionBound();
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    tarnwick::CLog::GetInstance()->WriteLog(
        "Function:%s::CreateListenSocket | socket faild: errno=%d", className_, errno);
    return false;
  }
  // A restarted agent must get its port back while connections of the previous run linger in
  // TIME_WAIT; a port that another program listens on stays refused.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    tarnwick::CLog::GetInstance()->WriteLog("Function:%s::CreateListenSocket | bind faild",
                                            className_);
    return false;
  }
  if (::listen(fd.get(), kBacklog) != 0) {
    tarnwick::CLog::GetInstance()->WriteLog("Function:%s::CreateListenSocket | listen faild",
                                            className_);
    return false;
  }
  tarnwick::CLog::GetInstance()->WriteLog(
      "Function:%s::CreateListenSocket | bind server port:%d success!", className_, port_);
  // Accepted connections inherit the time bound of a worker's write; no call per connection.
  SetTimeouts(fd.get(), kIoTimeoutMs);
  listenFd_ = std::move(fd);
  RegisterListenSocket(listenFd_.get());
  return true;
}

bool CListener::StartListenThread() {
  // A loop per core: a loop serves a request itself when it can, and a request served where it
  // was read needs no hand-over to a worker and no wake-up of one.
  const std::size_t count = std::max<std::size_t>(
      1, std::min<std::size_t>(kMaxEventLoops, std::thread::hardware_concurrency()));
  bool ok = true;
  for (std::size_t i = 0; ok && i < count; ++i) {
    auto loop = std::make_unique<EventLoop>();
    loop->epollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
    loop->wakeFd.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    ok = loop->epollFd.valid() && loop->wakeFd.valid();
    if (ok) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = &loop->wakeFd;
      ok = ::epoll_ctl(loop->epollFd.get(), EPOLL_CTL_ADD, loop->wakeFd.get(), &ev) == 0;
      // One loop is woken for a new connection, not all of them.
      ev.events = EPOLLIN | EPOLLEXCLUSIVE;
      ev.data.ptr = &listenFd_;
      ok = ok && ::epoll_ctl(loop->epollFd.get(), EPOLL_CTL_ADD, listenFd_.get(), &ev) == 0;
    }
    if (ok) loops_.push_back(std::move(loop));
  }
  for (std::size_t i = 0; ok && i < loops_.size(); ++i) {
    try {
      loops_[i]->thread = std::thread(&CListener::Loop, this, loops_[i].get());
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok) {
    tarnwick::CLog::GetInstance()->WriteLog("Function:%s::StartHttpSrv | 创建监听线程失败!",
                                            className_);
    stopping_ = true;
    for (auto& loop : loops_) {
      if (!loop->thread.joinable()) continue;
      Wake(loop.get());
      loop->thread.join();
    }
    loops_.clear();
    UnregisterListenSocket(listenFd_.get());
    listenFd_.reset();
  }
  return ok;
}

void CListener::Wake(EventLoop* loop) {
  const uint64_t one = 1;
  ssize_t ignored = ::write(loop->wakeFd.get(), &one, sizeof one);
  (void)ignored;
}

void CListener::WatchFor(Connection* c, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = c;
  const int op = c->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (c->watched == events) return;
  if (::epoll_ctl(c->loop->epollFd.get(), op, c->fd.get(), &ev) == 0) c->watched = events;
}

void CListener::Unwatch(Connection* c) {
  if (!c->watched) return;
  ::epoll_ctl(c->loop->epollFd.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
  c->watched = 0;
}

void CListener::Loop(EventLoop* loop) {
  EnsureCrashStack();
  constexpr int kEvents = 256;
  epoll_event events[kEvents];
  Clock::time_point nextCheck = Clock::now();
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    // Rounded up: a wait cut to 0 ms for the last fraction of a millisecond would turn the loop
    // until the check is due.
    int timeoutMs =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextCheck - now).count());
    timeoutMs = std::max(0, std::min(timeoutMs, loop->parked ? kPartPollMs : 100));
    const int n = ::epoll_wait(loop->epollFd.get(), events, kEvents, timeoutMs);
    for (int i = 0; i < n; ++i) {
      void* tag = events[i].data.ptr;
      // Nothing one connection brings (an allocation that fails included) may end the loop that
      // serves all of them: that connection is closed and the loop goes on.
      try {
        if (tag == &loop->wakeFd) {
          uint64_t count;
          while (::read(loop->wakeFd.get(), &count, sizeof count) > 0) {
          }
          TakeBackReturned(loop);
        } else if (tag == &listenFd_) {
          AcceptAll(loop);
        } else {
          OnEvent(static_cast<Connection*>(tag), events[i].events);
        }
      } catch (const std::exception& e) {
        tarnwick::CLog::GetInstance()->WriteLog("Function:%s::OnAccept | exception: %s", className_,
                                                e.what());
        if (tag != &loop->wakeFd && tag != &listenFd_) Close(static_cast<Connection*>(tag));
      }
    }
    if (loop->anyReturned.exchange(false)) TakeBackReturned(loop);
    if (loop->evictions.exchange(false)) CloseEvicted(loop);
    const Clock::time_point after = Clock::now();
    if (loop->parked) CheckParked(loop, after);
    if (after >= nextCheck) {
      CheckDeadlines(loop, after);
      // A loop that paused with none of its own left to close waits for the others' to close.
      if (loop->acceptPaused && open_ < maxConnections_) PauseAccepting(loop, false);
      SweepPartStore();
      nextCheck = After(after, 100);
    }
    loop->closed.clear();
  }
  // Stopping: what is not on a worker is closed now; the workers' connections come back later.
  std::vector<Connection*> open;
  for (auto& entry : loop->connections) {
    if (entry.first->phase != Phase::kWorking) open.push_back(entry.first);
  }
  for (Connection* c : open) Close(c);
  loop->closed.clear();
  std::lock_guard<platform::AdaptiveMutex> lock(workMutex_);
  ++loopsEnded_;
  workerLeft_.notify_all();
}

void CListener::PauseAccepting(EventLoop* loop, bool pause) {
  if (pause == loop->acceptPaused || !listenFd_.valid()) return;
  if (pause) {
    ::epoll_ctl(loop->epollFd.get(), EPOLL_CTL_DEL, listenFd_.get(), nullptr);
  } else {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.ptr = &listenFd_;
    ::epoll_ctl(loop->epollFd.get(), EPOLL_CTL_ADD, listenFd_.get(), &ev);
  }
  loop->acceptPaused = pause;
}

// Closes the loop's connection that has waited longest without a whole request (or an answered
// one that lingers) to make room; false when every one of them is being served.
bool CListener::TakePlace() {
  std::size_t open = open_.load();
  while (open < maxConnections_) {
    if (open_.compare_exchange_weak(open, open + 1)) return true;
  }
  return false;
}

bool CListener::MakeRoom(EventLoop* loop) {
  Connection* victim = nullptr;
  for (Connection* c : loop->age) {
    if (c->phase == Phase::kDraining) {
      victim = c;
      break;
    }
    if (!victim && c->phase != Phase::kWorking) victim = c;
  }
  if (!victim) return false;
  Close(victim);
  return true;
}

void CListener::AcceptAll(EventLoop* loop) {
  for (int accepted = 0; accepted < 64 && !stopping_; ++accepted) {
    if (!TakePlace()) {
      if (!MakeRoom(loop)) {
        // Whatever this loop holds is being served; it accepts again when a place is free.
        PauseAccepting(loop, true);
        return;
      }
      continue;  // the place made is taken at the next turn, unless another loop was quicker
    }
    // A plain connection stays blocking for the worker's write: the loop reads it with
    // MSG_DONTWAIT only. TLS reads through its object, so that descriptor is non-blocking.
    const int fd =
        ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC | (IsTls() ? SOCK_NONBLOCK : 0));
    if (fd < 0) {
      --open_;
      if (errno == EMFILE || errno == ENFILE) {
        // Out of descriptors: the oldest incomplete connection gives its own.
        if (!MakeRoom(loop)) PauseAccepting(loop, true);
      }
      return;
    }
    if (!OwnUsersPeer(fd)) {
      ::close(fd);
      --open_;
      continue;
    }
    auto owned = std::make_unique<Connection>();
    Connection* c = owned.get();
    c->loop = loop;
    c->fd.reset(fd);
    c->share.OnEvict([loop] {
      loop->evictions = true;
      Wake(loop);
    });
    const Clock::time_point now = Clock::now();
    c->headerDeadline = After(now, kHeaderDeadlineMs);
    c->requestDeadline = After(now, kRequestDeadlineMs);
    if (IsTls()) {
      c->ssl.reset(NewTlsConnection());
      if (!c->ssl || SSL_set_fd(c->ssl.get(), fd) != 1) {
        tarnwick::CLog::GetInstance()->WriteLog("Function:%s::AcceptThread | ssl new faild",
                                                className_);
        --open_;
        continue;  // the descriptor closes with its owner
      }
      SSL_set_accept_state(c->ssl.get());
      c->phase = Phase::kHandshake;
    }
    c->age = loop->age.insert(loop->age.end(), c);
    loop->connections.emplace(c, std::move(owned));
    // The first bytes are often there already, often the whole request: the connection is
    // watched only once it has to wait for more.
    if (c->phase == Phase::kHandshake)
      Handshake(c);
    else
      ReadSome(c);
  }
}

namespace {

// The agent never changes its user; asking the kernel for each connection would only cost.
uid_t AgentsUser() {
  static const uid_t user = ::geteuid();
  return user;
}

}  // namespace

bool CListener::OwnUsersPeer(int fd) const {
  // Every local user can reach the loopback port; only the programs of the user the agent works
  // for may use its tokens and files. The far end's socket is looked up before anything of the
  // connection is read.
  uid_t uid = 0;
  switch (platform::sockets::peerOwner(fd, &uid)) {
    case platform::sockets::Lookup::kFound:
      if (uid == AgentsUser()) return true;
      tarnwick::CLog::GetInstance()->WriteLog(
          "Function:%s::OnAccept | connection of user %s (uid %u) refused: not the agent's user",
          className_, platform::sockets::userName(uid).c_str(), static_cast<unsigned>(uid));
      return false;
    case platform::sockets::Lookup::kNotFound:
      tarnwick::CLog::GetInstance()->WriteLog(
          "Function:%s::OnAccept | connection refused: its peer is not in the socket table",
          className_);
      return false;
    case platform::sockets::Lookup::kUnavailable:
      break;
  }
  // A peer that cannot be checked (descriptors exhausted for the lookup) is not served either.
  tarnwick::CLog::GetInstance()->WriteLog(
      "Function:%s::OnAccept | connection refused: the socket table cannot be read", className_);
  return false;
}

void CListener::OnEvent(Connection* c, uint32_t events) {
  // Closed earlier in the same batch of events (made room for a newer one): its TLS object and
  // descriptor are gone.
  if (!c->fd.valid()) return;
  if (c->phase == Phase::kDraining) {
    Drain(c);
  } else if (c->phase == Phase::kHandshake) {
    Handshake(c);
  } else if (c->phase == Phase::kReading) {
    ReadSome(c);
  } else if (events & (EPOLLHUP | EPOLLERR)) {
    Close(c);
  }
}

void CListener::Handshake(Connection* c) {
  ERR_clear_error();
  const int r = SSL_accept(c->ssl.get());
  if (r == 1) {
    c->phase = Phase::kReading;
    ReadSome(c);  // the request may have come with the handshake's last flight
    return;
  }
  switch (SSL_get_error(c->ssl.get(), r)) {
    case SSL_ERROR_WANT_READ:
      WatchFor(c, EPOLLIN | EPOLLRDHUP);
      return;
    case SSL_ERROR_WANT_WRITE:
      WatchFor(c, EPOLLOUT | EPOLLRDHUP);
      return;
    default:
      tarnwick::CLog::GetInstance()->WriteLog("Function:%s::OnAccept | ssl accept faild",
                                              className_);
      ERR_clear_error();
      Close(c);
  }
}

void CListener::ReadSome(Connection* c) {
  char buffer[16384];
  // A plain connection gives up its turn after a while, so one fast sender does not keep the
  // loop; the rest is still there at the next turn. TLS reads to the end of what arrived, as
  // decrypted bytes left inside the TLS object would not wake the loop again.
  std::size_t budget = c->ssl ? static_cast<std::size_t>(-1) : 1u << 20;
  bool ended = false;
  while (budget > 0) {
    long n;
    if (c->ssl) {
      ERR_clear_error();
      n = SSL_read(c->ssl.get(), buffer, sizeof buffer);
      if (n <= 0) {
        const int error = SSL_get_error(c->ssl.get(), static_cast<int>(n));
        if (error == SSL_ERROR_WANT_READ) break;
        if (error == SSL_ERROR_WANT_WRITE) {
          WatchFor(c, EPOLLOUT | EPOLLRDHUP);
          return;
        }
        ERR_clear_error();
        ended = true;
        break;
      }
    } else {
      n = ::recv(c->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        ended = true;
        break;
      }
    }
    budget -= std::min(budget, static_cast<std::size_t>(n));
    const http::RequestFramer::State state = c->framer.Feed(buffer, static_cast<std::size_t>(n));
    if (state != http::RequestFramer::State::kTooLarge && !c->share.Grow(c->framer.held())) {
      tarnwick::CLog::GetInstance()->WriteLog(
          "Function:%s::OnAccept | request of %zu bytes refused: the agent holds %zu of its "
          "%zu bytes for requests",
          className_, c->framer.held(), CRequestBudget::Instance().used(),
          CRequestBudget::Instance().limit());
      Completed(c, Handover::kOverBudget);
      return;
    }
    switch (state) {
      case http::RequestFramer::State::kNeedMore:
        break;
      case http::RequestFramer::State::kComplete:
        Completed(c, Handover::kRequest);
        return;
      case http::RequestFramer::State::kTooLarge:
        tarnwick::CLog::GetInstance()->WriteLog(
            "Function:%s::OnAccept | request over %zu bytes refused", className_,
            http::kMaxRequestBytes);
        Completed(c, Handover::kTooLarge);
        return;
    }
  }
  if (ended) {
    // The peer stopped before its request was whole: what came is answered as it stands; a
    // connection that sent nothing is only closed.
    if (c->framer.text().empty())
      Close(c);
    else
      Completed(c, Handover::kCutShort);
    return;
  }
  WatchFor(c, EPOLLIN | EPOLLRDHUP);  // the rest of the request is awaited
}

void CListener::Completed(Connection* c, Handover how) {
  c->how = how;
  c->surplus = c->framer.surplus();
  c->share.Completed();
  if (how == Handover::kOverBudget) {
    // Only the request line is needed for the refusal, in its road's form.
    std::string text = c->framer.TakeText();
    c->text = text.substr(0, std::min<std::size_t>(text.size(), 64));
  } else {
    c->text = c->framer.TakeText();
  }
  c->framer = http::RequestFramer();
  tarnwick::CLog::Request gathering;  // a waiting part's records go out at once
  tarnwick::CLog::GetInstance()->WriteLog("Function:%s::OnAccept | reciver httpRequest:%zu",
                                          className_, c->text.size());
  if (how == Handover::kRequest && IsGetRequest(c->text)) {
    CParseRequest::ParseGetParam(CParseRequest::GetQuery(c->text), &c->part);
    if (CParseRequest::AwaitsEarlierParts(c->part)) {
      c->previous = CParseRequest::GetPreCompleteMsg(c->part);
      c->waited = true;
      if (c->previous.empty()) {
        Park(c);
        return;
      }
    }
  }
  c->logged = gathering.Hand();
  Dispatch(c);
}

void CListener::Park(Connection* c) {
  // Parts still on their way on other connections come in the meantime.
  Unwatch(c);
  c->phase = Phase::kParked;
  c->until = After(Clock::now(), kPartWaitMs);
  // Should the agent crash while this part waits, its page still gets the failure answer.
  c->inFlight = std::make_unique<CInFlightAnswer>(c->fd.get(), c->ssl.get(),
                                                  CParseRequest::FailAnswerBytes(c->part.callback));
  ++c->loop->parked;
  TW_LOG("CParseRequest::DoLastMsg", "part %d of %d waits for the parts before it", c->part.sort,
         c->part.total);
}

void CListener::CheckParked(EventLoop* loop, Clock::time_point now) {
  std::vector<Connection*> ready;
  for (Connection* c : loop->age) {
    if (c->phase != Phase::kParked) continue;
    c->previous = CParseRequest::GetPreCompleteMsg(c->part);
    if (!c->previous.empty() || now >= c->until) ready.push_back(c);
  }
  for (Connection* c : ready) {
    if (c->previous.empty())
      TW_LOG("CParseRequest::DoLastMsg",
             "**********************Miss*****************Pre**************MSG***********");
    --loop->parked;
    c->inFlight.reset();
    Dispatch(c);
  }
}

void CListener::Dispatch(Connection* c) {
  Unwatch(c);
  c->phase = Phase::kWorking;
  if (ServeHere(c)) return;
  Worker* worker = nullptr;
  {
    std::lock_guard<platform::AdaptiveMutex> lock(workMutex_);
    if (!idleWorkers_.empty()) {
      worker = idleWorkers_.back();
      idleWorkers_.pop_back();
    } else {
      // Every worker is busy: the first to finish takes it, or a new one.
      jobs_.push_back(c);
      if (workers_ < kMaxWorkers && !SpawnWorker() && workers_ == 0) {
        // Nobody can serve it: the connection goes unanswered rather than waiting for ever.
        tarnwick::CLog::GetInstance()->WriteLog(
            "Function:%s::ConnectionThread | create accept thread faild", className_);
        jobs_.pop_back();
        {
          std::lock_guard<platform::AdaptiveMutex> back(c->loop->returnMutex);
          c->loop->returned.emplace_back(c, false);
        }
        Wake(c->loop);
      }
      return;
    }
  }
  worker->job = c;
  sem_post(&worker->ready);
}

bool CListener::IsQuick(const Connection* c) {
  switch (c->how) {
    case Handover::kTooLarge:
    case Handover::kOverBudget:
      return true;  // a refusal, answered from the request line
    case Handover::kCutShort:
      return false;
    case Handover::kRequest:
      break;
  }
  if (IsGetRequest(c->text))
    return !c->waited && c->text.size() <= quick::kMaxBytes && quick::IsQuickGetPart(c->part);
  return quick::IsQuickPost(c->text);
}

bool CListener::ServeHere(Connection* c) {
  EventLoop* loop = c->loop;
  // A quick request is served at once, even while other connections of the loop wait: it takes
  // less than handing it to a worker and back.
  if (IsQuick(c)) {
    Serve(c);
    TakeBack(c, c->how != Handover::kRequest);
    return true;
  }
  // The loop serves nobody else meanwhile: only when none of its connections is on its way to a
  // whole request (whose bytes and deadlines it watches) and another loop stays free to accept.
  if (loops_.size() < 2 || loop->connections.size() > kMaxServedHereAmong) return false;
  for (Connection* other : loop->age) {
    if (other != c && (other->phase == Phase::kHandshake || other->phase == Phase::kReading ||
                       other->phase == Phase::kParked))
      return false;
  }
  if (servingHere_.fetch_add(1) + 1 >= loops_.size()) {
    --servingHere_;
    return false;
  }
  Serve(c);
  --servingHere_;
  TakeBack(c, c->how != Handover::kRequest);
  return true;
}

bool CListener::SpawnWorker() {
  try {
    // Kept with the listener: a loop may still wake a worker that has just taken its job.
    workerPlaces_.push_back(std::make_unique<Worker>());
  } catch (const std::exception&) {
    return false;
  }
  try {
    workerThreads_.emplace_back(&CListener::WorkerThread, this, workerPlaces_.back().get());
  } catch (const std::exception&) {
    workerPlaces_.pop_back();
    return false;
  }
  ++workers_;
  return true;
}

void CListener::WorkerThread(Worker* self) {
  EnsureCrashStack();
  std::unique_lock<platform::AdaptiveMutex> lock(workMutex_);
  for (;;) {
    Connection* c = nullptr;
    if (!jobs_.empty()) {
      c = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
    } else {
      if (stopping_) break;  // nothing left to serve
      idleWorkers_.push_back(self);
      lock.unlock();
      while (sem_wait(&self->ready) != 0 && errno == EINTR) {
      }
      c = self->job.exchange(nullptr);
      if (!c) {
        lock.lock();
        break;  // stopping
      }
    }
    Serve(c);
    const bool peerMaySend = c->how != Handover::kRequest;
    EventLoop* loop = c->loop;  // `c` is the loop's again once it is handed back
    // Nothing of a closed connection is watched any more; the loop forgets it at its next turn.
    const bool closed = c->done;
    if (closed) {
      c->fd.reset();
      --open_;
    }
    {
      std::lock_guard<platform::AdaptiveMutex> back(loop->returnMutex);
      loop->returned.emplace_back(c, peerMaySend);
      if (closed) loop->anyReturned = true;
    }
    // The loop is woken after the lock is let go, so that it does not wake only to wait for it.
    if (!closed) Wake(loop);
    lock.lock();
  }
  --workers_;
  workerLeft_.notify_all();
}

void CListener::Serve(Connection* c) {
  try {
    ServeRequest(c);
  } catch (...) {
    // The request object could not even be made; the connection is closed unanswered.
    tarnwick::CLog::GetInstance()->WriteLog("Function:%s::AcceptThread | onaccept faild",
                                            className_);
  }
}

void CListener::ServeRequest(Connection* c) {
  const int fd = c->fd.get();
  SSL* ssl = c->ssl.get();
  if (ssl) SetBlocking(fd, true);
  // The request's records go out together once its answer has been sent.
  tarnwick::CLog::Request gathering(std::move(c->logged));
  {
    CParseRequest request(ssl, ssl ? 0 : fd, ssl != nullptr);
    ServeWithLastGuard(request, [&] {
      if (c->how == Handover::kTooLarge) {
        request.SendNetonexError(tarnwick::kErrUnknownRequest);
      } else if (c->how == Handover::kOverBudget) {
        // In the form of the request's road, as far as its request line tells it.
        if (platform::startsWith(c->text, "POST /quenlida"))
          request.SendErrorMsg(std::string(), tarnwick::kErrPartStoreFull);
        else
          request.SendNetonexError(tarnwick::kErrPartStoreFull);
      } else if (IsGetRequest(c->text)) {
        request.ParseGetMsg(c->text, c->waited ? &c->previous : nullptr);
      } else {
        // The request's bytes move on to the body, the JSON and the handler, not copied.
        request.ParsePostMsg(std::move(c->text));
      }
    });
  }
  tarnwick::CLog::GetInstance()->WriteLog("Function:%s::AcceptThread | onaccept deal success!",
                                          className_);
  // Tell the peer the answer is complete; its own close alert is not waited for.
  if (ssl) {
    ERR_clear_error();
    SSL_shutdown(ssl);
    ERR_clear_error();
  }
  ::shutdown(fd, SHUT_WR);
  if (ssl) SetBlocking(fd, false);
  // A peer that sent its whole request and nothing after it has its answer and our end; waiting
  // for its own end would only keep the connection. A TLS peer still sends its close alert.
  c->done = !ssl && c->how == Handover::kRequest && !c->surplus && NothingMoreCame(fd);
  std::string().swap(c->text);
  std::string().swap(c->previous);
  c->share.Release();
}

void CListener::TakeBackReturned(EventLoop* loop) {
  std::vector<std::pair<Connection*, bool>> back;
  {
    std::lock_guard<platform::AdaptiveMutex> lock(loop->returnMutex);
    back.swap(loop->returned);
  }
  for (auto& [c, peerMaySend] : back) TakeBack(c, peerMaySend);
}

void CListener::TakeBack(Connection* c, bool peerMaySend) {
  if (c->done) {
    Close(c);
    return;
  }
  c->phase = Phase::kDraining;
  // What the peer still sends is taken in before the close, so it sees the answer and no reset;
  // a peer cut off in the middle of its request is given a while to stop.
  c->until = After(Clock::now(), peerMaySend ? 2000 : 200);
  WatchFor(c, EPOLLIN | EPOLLRDHUP);
  Drain(c);
}

void CListener::Drain(Connection* c) {
  char sink[16384];
  for (;;) {
    const ssize_t n = ::recv(c->fd.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Close(c);  // the peer has closed its side, or the connection failed
    return;
  }
}

void CListener::CheckDeadlines(EventLoop* loop, Clock::time_point now) {
  std::vector<std::pair<Connection*, bool>> due;  // with whether what came is answered
  for (Connection* c : loop->age) {
    switch (c->phase) {
      case Phase::kHandshake:
        if (now >= c->headerDeadline) due.emplace_back(c, false);
        break;
      case Phase::kReading:
        if ((!c->framer.headerComplete() && now >= c->headerDeadline) || now >= c->requestDeadline)
          due.emplace_back(c, !c->framer.text().empty());
        break;
      case Phase::kDraining:
        if (now >= c->until) due.emplace_back(c, false);
        break;
      case Phase::kParked:
      case Phase::kWorking:
        break;
    }
  }
  for (auto& [c, answer] : due) {
    if (answer) {
      tarnwick::CLog::GetInstance()->WriteLog(
          "Function:%s::OnAccept | request not complete in time, %zu bytes", className_,
          c->framer.text().size());
      Completed(c, Handover::kCutShort);
    } else {
      Close(c);
    }
  }
}

void CListener::CloseEvicted(EventLoop* loop) {
  std::vector<Connection*> evicted;
  for (Connection* c : loop->age) {
    if (c->phase == Phase::kReading && c->share.evicted()) evicted.push_back(c);
  }
  for (Connection* c : evicted) {
    tarnwick::CLog::GetInstance()->WriteLog(
        "Function:%s::OnAccept | incomplete request of %zu bytes closed to make room for others",
        className_, c->share.bytes());
    Close(c);
  }
}

void CListener::Close(Connection* c) {
  EventLoop* loop = c->loop;
  auto it = loop->connections.find(c);
  if (it == loop->connections.end()) return;
  if (c->phase == Phase::kParked) --loop->parked;
  c->inFlight.reset();
  c->share.Release();
  Unwatch(c);
  loop->age.erase(c->age);
  // A worker that closed the descriptor itself has given its place back already.
  const bool open = c->fd.valid();
  // The TLS object goes before its descriptor; no close alert is sent for a connection that was
  // never answered.
  c->ssl.reset();
  c->fd.reset();
  loop->closed.push_back(std::move(it->second));
  loop->connections.erase(it);
  if (open) --open_;
  if (loop->acceptPaused && open_ < maxConnections_) PauseAccepting(loop, false);
}

bool CListener::StopHttpSrv() {
  if (stopping_.exchange(true)) {
    // A second stop (the destructor after an orderly one) finds nothing left to do.
    return workers_ == 0;
  }
  if (loops_.empty()) {
    if (listenFd_.valid()) {
      UnregisterListenSocket(listenFd_.get());
      listenFd_.reset();
    }
    return true;
  }
  for (auto& loop : loops_) Wake(loop.get());
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  std::unique_lock<platform::AdaptiveMutex> lock(workMutex_);
  // A loop may be serving a request itself: it ends when that is answered.
  if (!workerLeft_.wait_until(lock, deadline, [this] { return loopsEnded_ == loops_.size(); })) {
    // The caller ends the process at once; nothing of the loops is touched meanwhile.
    for (auto& loop : loops_) loop->thread.detach();
    for (std::thread& t : workerThreads_) t.detach();
    workerThreads_.clear();
    return false;
  }
  lock.unlock();
  for (auto& loop : loops_) loop->thread.join();
  UnregisterListenSocket(listenFd_.get());
  listenFd_.reset();
  lock.lock();
  // Idle workers are told to end; busy ones end when they find nothing left to serve.
  std::vector<Worker*> idle;
  idle.swap(idleWorkers_);
  for (Worker* w : idle) sem_post(&w->ready);
  const bool ended = workerLeft_.wait_until(lock, deadline, [this] { return workers_ == 0; });
  if (ended) {
    for (auto& loop : loops_) {
      std::lock_guard<platform::AdaptiveMutex> back(loop->returnMutex);
      for (auto& entry : loop->returned) {
        Connection* c = entry.first;
        auto it = loop->connections.find(c);
        if (it != loop->connections.end()) {
          loop->age.erase(c->age);
          loop->connections.erase(it);
        }
      }
      loop->returned.clear();
    }
  }
  std::vector<std::thread> threads = std::move(workerThreads_);
  workerThreads_.clear();
  lock.unlock();
  for (std::thread& t : threads) {
    // A worker still serving after the wait keeps running; the caller ends the process at once.
    if (ended)
      t.join();
    else
      t.detach();
  }
  return ended;
}
