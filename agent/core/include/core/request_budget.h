#pragma once
// One bound on the bytes of all requests of the agent, both listeners together: what is being
// read and what is being served. Each request is bounded on its own (http::kMaxRequestBytes),
// but pages can open many connections; past the budget a new large request is refused and the
// oldest large one still being read is given up, so that the agent's memory stays within a few
// times the budget however many connections send at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

class CRequestBudget {
 public:
  static constexpr std::size_t kDefaultBytes = 64u * 1024u * 1024u;
  // A request up to this size is always taken: what a page commonly sends, and bounded by the
  // number of connections.
  static constexpr std::size_t kSmallBytes = 64u * 1024u;
  // A large request is given up for a newer one only once it has been on its way this long: one
  // that is still arriving at the speed of the loopback is let finish, one that trickles or
  // stalls makes room.
  static constexpr int kGiveUpAfterMs = 2000;
  using Clock = std::chrono::steady_clock;

  // The share of one request; given back when it is destroyed or released.
  class Share {
   public:
    // A share of the agent's one budget, or of `budget`.
    Share() = default;
    explicit Share(CRequestBudget& budget) : budget_(&budget) {}
    ~Share() { Release(); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Asked by the budget to give up its bytes (its request is closed by its owner, which
    // `evict` reaches from any thread). Set once, before the first Grow.
    void OnEvict(std::function<void()> evict) { evict_ = std::move(evict); }
    // The request now holds `bytes` in all; false (nothing taken) when that is a large request
    // that does not fit beside the others.
    bool Grow(std::size_t bytes);
    // The request is whole: it is no longer one that may be given up for another.
    void Completed();
    void Release();
    bool evicted() const { return evicted_.load(std::memory_order_relaxed); }
    std::size_t bytes() const { return bytes_; }

   private:
    friend class CRequestBudget;
    CRequestBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
    bool listed_ = false;  // among the large requests being read
    std::list<Share*>::iterator place_;
    Clock::time_point since_;
    std::atomic<bool> evicted_{false};
    std::function<void()> evict_;
  };

  explicit CRequestBudget(std::size_t limit = kDefaultBytes, int giveUpAfterMs = kGiveUpAfterMs)
      : limit_(limit), giveUpAfter_(giveUpAfterMs) {}
  static CRequestBudget& Instance();

  void SetLimit(std::size_t bytes) { limit_.store(bytes); }
  std::size_t limit() const { return limit_.load(); }
  std::size_t used() const { return used_.load(); }

 private:
  bool Take(Share* share, std::size_t bytes);
  void Untake(Share* share);
  void EvictOldest(Share* except);

  std::atomic<std::size_t> limit_;
  const std::chrono::milliseconds giveUpAfter_;
  std::atomic<std::size_t> used_{0};
  std::mutex mutex_;
  std::list<Share*> reading_;  // large requests being read, oldest first
};
