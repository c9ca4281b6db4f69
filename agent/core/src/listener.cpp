#include "core/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

#include "core/crash_handler.h"
#include "core/parse_request.h"
#include "support/errors.h"
#include "support/log.h"

namespace {

// Lower-case "get" counts as well: the request line has always been compared that way.
bool IsGetRequest(const std::string& text) {
  return text.size() >= 3 && (text[0] == 'G' || text[0] == 'g') &&
         (text[1] == 'E' || text[1] == 'e') && (text[2] == 'T' || text[2] == 't');
}

}  // namespace

CListener::CListener(const char* className, int port) : className_(className), port_(port) {}

CListener::~CListener() { StopHttpSrv(); }

bool CListener::CreateListenSocket() {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  listenFd_ = std::move(fd);
  RegisterListenSocket(listenFd_.get());
  return true;
}

bool CListener::StartListenThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!SpawnThread()) {
    tarnwick::CLog::GetInstance()->WriteLog("Function:%s::StartHttpSrv | 创建监听线程失败!",
                                            className_);
    CloseListenSocket();
    return false;
  }
  return true;
}

bool CListener::SpawnThread() {
  try {
    std::thread(&CListener::ConnectionThread, this).detach();
  } catch (const std::exception&) {
    return false;
  }
  ++threads_;
  return true;
}

void CListener::ConnectionThread() {
  EnsureCrashStack();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    ++idle_;
    lock.unlock();
    int client = ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    lock.lock();
    --idle_;
    if (client < 0) {
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.lock();
      }
      continue;
    }
    active_.insert(client);
    // Someone must be waiting for the next connection while this one is served.
    if (idle_ == 0 && threads_ < kMaxConnections && !stopping_ && !SpawnThread()) {
      tarnwick::CLog::GetInstance()->WriteLog(
          "Function:%s::ConnectionThread | create accept thread faild", className_);
    }
    lock.unlock();

    platform::UniqueFd fd(client);
    bool peerMaySend = ServeConnection(client);
    lock.lock();
    // Out of the set before the descriptor is closed: its number may be handed out again at once.
    active_.erase(client);
    lock.unlock();
    FinishConnection(std::move(fd), peerMaySend);
    lock.lock();
  }
  --threads_;
  threadLeft_.notify_all();
}

bool CListener::ReadAndHandle(CParseRequest& request, const http::ReadSome& readSome) {
  std::string text;
  http::ReadOutcome outcome = http::ReadRequest(readSome, &text);
  tarnwick::CLog::GetInstance()->WriteLog("Function:%s::OnAccept | reciver httpRequest:%zu",
                                          className_, text.size());
  if (outcome == http::ReadOutcome::kTooLarge) {
    tarnwick::CLog::GetInstance()->WriteLog(
        "Function:%s::OnAccept | request over %zu bytes refused", className_,
        http::kMaxRequestBytes);
    request.SendNetonexError(tarnwick::kErrUnknownRequest);
    return true;
  }
  if (IsGetRequest(text)) {
    requestInFlight_ = &request;
    request.ParseGetMsg(text);
    requestInFlight_ = nullptr;
  } else {
    request.ParsePostMsg(text);
  }
  return false;
}

void CListener::SetTimeouts(int fd, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void CListener::FinishConnection(platform::UniqueFd fd, bool peerMaySend) {
  ::shutdown(fd.get(), SHUT_WR);
  char sink[16384];
  if (peerMaySend) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(2);
    SetTimeouts(fd.get(), 200);
    while (Clock::now() < until && ::recv(fd.get(), sink, sizeof sink, 0) > 0) {
    }
  } else {
    while (::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
}

bool CListener::StopHttpSrv() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  // Waiting accepts return at once on a listening socket that is shut down; connections being
  // served end their reads and writes.
  if (listenFd_.valid()) ::shutdown(listenFd_.get(), SHUT_RDWR);
  for (int fd : active_) ::shutdown(fd, SHUT_RDWR);
  bool ended =
      threadLeft_.wait_for(lock, std::chrono::seconds(15), [this] { return threads_ == 0; });
  // A thread still running may yet call accept on it; it stays open for the process's last moments.
  if (ended) CloseListenSocket();
  return ended;
}

void CListener::CloseListenSocket() {
  // Out of the crash handler's list first: the number may be handed out again once it is closed.
  UnregisterListenSocket(listenFd_.get());
  listenFd_.reset();
}
