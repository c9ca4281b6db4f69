#pragma once
// What the HTTP and the HTTPS listener share: the loopback listening socket, the listen thread,
// the connection threads with a bound on how many connections are served at once, the framing of
// the request and its hand-over to the request object, and an orderly stop.
//
// Each connection is served from start to end on one connection thread. The threads take turns at
// accepting, and stay for the next connection instead of ending with each one: starting a thread,
// or handing every connection from a listen thread to another, costs more than serving a request.
// A new thread is started when none is left waiting for the next connection, up to the bound;
// connections beyond it wait in the listen backlog.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/http_reader.h"
#include "platform/unique_fd.h"

class CParseRequest;

class CListener {
 public:
  static constexpr int kIoTimeoutMs = 5000;
  static constexpr int kBacklog = 200;
  static constexpr std::size_t kMaxConnections = 64;

  CListener(const char* className, int port);
  virtual ~CListener();
  CListener(const CListener&) = delete;
  CListener& operator=(const CListener&) = delete;

  int port() const { return port_; }
  // Closes the listening socket, ends the listen thread and waits (bounded) until every
  // connection has been served; true when none was left running.
  bool StopHttpSrv();

 protected:
  bool CreateListenSocket();
  // Starts the first connection thread; false (listening socket closed) when it cannot start.
  bool StartListenThread();
  // Runs on the connection's own thread; the connection is closed when it returns. True when the
  // peer may still be sending (the close then waits a little for it, so the answer is not lost).
  virtual bool ServeConnection(int client) = 0;
  // Reads one request with the framing rules and hands it to `request`; true when the request was
  // refused before the peer had sent all of it.
  bool ReadAndHandle(CParseRequest& request, const http::ReadSome& readSome);
  static void SetTimeouts(int fd, int ms);
  // Half-closes, takes in what the peer still sends (briefly, or a while when it was cut off in
  // the middle of a request) and closes, so the peer sees the answer and no reset.
  static void FinishConnection(platform::UniqueFd fd, bool peerMaySend);

  const char* className_;
  std::atomic<int> servedSocket_{-1};
  std::atomic<CParseRequest*> requestInFlight_{nullptr};

 private:
  void ConnectionThread();
  void CloseListenSocket();
  bool SpawnThread();  // mutex_ held

  int port_;
  platform::UniqueFd listenFd_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable threadLeft_;
  std::set<int> active_;  // connections being served
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;  // threads waiting for the next connection
};
