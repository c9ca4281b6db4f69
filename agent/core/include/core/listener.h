#pragma once
// What the HTTP and the HTTPS listener share: the loopback listening socket, the event loop that
// accepts connections and reads their requests, the worker threads that carry out complete
// requests, and an orderly stop.
//
// Any web page can open connections to the agent, so no connection may hold a thread while it
// sends slowly or not at all. Event loops (one per core, up to eight per listener: epoll,
// non-blocking reads, the TLS handshake included) share its socket, each accepting and reading its
// own connections until a request is complete; only then is it served: a quick one (no control
// call that may take long, no dialog, file or token; a small answer) by the loop at once, another
// by the loop itself when nothing else of the loop waits for it meanwhile, or else by a worker.
// Each connection has a time to send its header block (its TLS handshake included) and a time to
// send its whole request; the number of open connections of the listener is bounded, and when
// the bound is reached the oldest connection of the accepting loop that has not yet sent a whole
// request is closed for the new one.
// The last part of a GET message waits in the loop, not on a worker, for the parts before it.
#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http_reader.h"
#include "platform/adaptive_mutex.h"
#include "platform/unique_fd.h"

class CParseRequest;

class CListener {
 public:
  using Clock = std::chrono::steady_clock;
  // A worker's write of an answer that the peer does not take.
  static constexpr int kIoTimeoutMs = 5000;
  static constexpr int kBacklog = 1024;
  static constexpr std::size_t kMaxWorkers = 64;
  static constexpr std::size_t kMaxConnections = 1024;
  // Event loops per listener: accepting, the TLS handshakes and reading spread over the cores.
  static constexpr std::size_t kMaxEventLoops = 8;
  // A loop with more connections than this hands every request to a worker.
  static constexpr std::size_t kMaxServedHereAmong = 64;
  // From accepting the connection to the end of its header block, the TLS handshake included.
  static constexpr int kHeaderDeadlineMs = 10000;
  // From accepting the connection to the end of its request.
  static constexpr int kRequestDeadlineMs = http::kRequestDeadlineMs;
  // How long the last part of a GET message waits for the parts before it.
  static constexpr int kPartWaitMs = 5050;
  static constexpr int kPartPollMs = 50;

  CListener(const char* className, int port);
  virtual ~CListener();
  CListener(const CListener&) = delete;
  CListener& operator=(const CListener&) = delete;

  int port() const { return port_; }
  // Closes the listening socket, ends the event loop and waits (bounded) until every request
  // handed to a worker has been served and its thread has ended; true when none was left running.
  bool StopHttpSrv();

  // Runs `serve` on `request`; should anything escape it, the connection is still answered (the
  // failure answer, 8000) unless it has been answered already, and the agent goes on.
  static void ServeWithLastGuard(CParseRequest& request, const std::function<void()>& serve);

 protected:
  bool CreateListenSocket();
  // Starts the event loop; false (listening socket closed) when it cannot start.
  bool StartListenThread();
  // The TLS object of a new connection, or null for a plain listener (and when none can be made,
  // the connection is then closed).
  virtual SSL* NewTlsConnection() { return nullptr; }
  virtual bool IsTls() const { return false; }

  const char* className_;

 private:
  struct Connection;
  struct EventLoop;
  struct Worker;
  enum class Phase { kHandshake, kReading, kParked, kWorking, kDraining };
  enum class Handover { kRequest, kTooLarge, kCutShort, kOverBudget };

  void Loop(EventLoop* loop);
  void AcceptAll(EventLoop* loop);
  // One more of the listener's open connections, unless they are at their bound.
  bool TakePlace();
  // True when the far end of the accepted connection belongs to the agent's own user.
  bool OwnUsersPeer(int fd) const;
  bool MakeRoom(EventLoop* loop);
  void PauseAccepting(EventLoop* loop, bool pause);
  void OnEvent(Connection* c, uint32_t events);
  void Handshake(Connection* c);
  void ReadSome(Connection* c);
  void Completed(Connection* c, Handover how);
  void Park(Connection* c);
  void Dispatch(Connection* c);
  void TakeBackReturned(EventLoop* loop);
  void TakeBack(Connection* c, bool peerMaySend);
  void Drain(Connection* c);
  void CheckDeadlines(EventLoop* loop, Clock::time_point now);
  void CheckParked(EventLoop* loop, Clock::time_point now);
  // Closes the loop's requests that the budget has given up for newer ones.
  void CloseEvicted(EventLoop* loop);
  void WatchFor(Connection* c, uint32_t events);
  void Unwatch(Connection* c);
  void Close(Connection* c);
  static void Wake(EventLoop* loop);

  // Serves a complete request in the loop's own thread when nothing else of the loop waits for
  // it meanwhile; false when a worker has to.
  bool ServeHere(Connection* c);
  // A request that needs no control call that may take long, no dialog, file or token.
  static bool IsQuick(const Connection* c);
  void WorkerThread(Worker* self);
  bool SpawnWorker();         // workMutex_ held
  void Serve(Connection* c);  // whatever escapes it is logged
  void ServeRequest(Connection* c);

  int port_;
  platform::UniqueFd listenFd_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::atomic<bool> stopping_{false};
  std::size_t maxConnections_ = kMaxConnections;
  std::atomic<std::size_t> open_{0};  // connections of all loops

  // Between the loops and the workers (each loop's connections coming back are in the loop).
  platform::AdaptiveMutex workMutex_;
  std::condition_variable_any workerLeft_;
  // Requests that came while every worker was busy.
  std::deque<Connection*> jobs_;
  // Waiting for a request, the one that became idle last at the end: it is the likeliest to have
  // what a request touches still in its processor's cache.
  std::vector<Worker*> idleWorkers_;
  std::vector<std::unique_ptr<Worker>> workerPlaces_;
  // Joined at the stop: a worker ends its thread (its thread-local cleanup, OpenSSL's among it)
  // after it has left the count, and the process must not end under it.
  std::vector<std::thread> workerThreads_;
  std::size_t workers_ = 0;
  std::size_t loopsEnded_ = 0;
  // Loops serving a request themselves; one loop always stays free to accept.
  std::atomic<std::size_t> servingHere_{0};
};
