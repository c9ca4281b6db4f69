#include "core/request_budget.h"

CRequestBudget& CRequestBudget::Instance() {
  static CRequestBudget budget;
  return budget;
}

bool CRequestBudget::Share::Grow(std::size_t bytes) {
  if (bytes <= bytes_) return true;
  if (!budget_) budget_ = &Instance();
  return budget_->Take(this, bytes);
}

void CRequestBudget::Share::Completed() {
  if (!budget_ || !listed_) return;
  std::lock_guard<std::mutex> lock(budget_->mutex_);
  budget_->reading_.erase(place_);
  listed_ = false;
}

void CRequestBudget::Share::Release() {
  if (!budget_) return;
  budget_->Untake(this);
}

bool CRequestBudget::Take(Share* share, std::size_t bytes) {
  const std::size_t more = bytes - share->bytes_;
  if (bytes <= kSmallBytes) {
    used_ += more;
    share->bytes_ = bytes;
    return true;
  }
  std::size_t used = used_.load();
  for (;;) {
    if (used + more > limit_.load()) {
      // The room the oldest one holds is there for the next request; this one is refused now,
      // as its sender is still waiting for an answer and the oldest one's bytes are not yet free.
      EvictOldest(share);
      return false;
    }
    if (used_.compare_exchange_weak(used, used + more)) break;
  }
  share->bytes_ = bytes;
  if (!share->listed_) {
    std::lock_guard<std::mutex> lock(mutex_);
    share->place_ = reading_.insert(reading_.end(), share);
    share->since_ = Clock::now();
    share->listed_ = true;
  }
  return true;
}

void CRequestBudget::Untake(Share* share) {
  if (share->listed_) {
    std::lock_guard<std::mutex> lock(mutex_);
    reading_.erase(share->place_);
    share->listed_ = false;
  }
  used_ -= share->bytes_;
  share->bytes_ = 0;
}

void CRequestBudget::EvictOldest(Share* except) {
  const Clock::time_point due = Clock::now() - giveUpAfter_;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Share* s : reading_) {
    if (s == except || s->evicted_.load()) continue;
    if (s->since_ > due) return;  // the oldest is still young: so are the others
    s->evicted_ = true;
    // Under the lock: the share cannot leave (and its owner cannot go) meanwhile.
    if (s->evict_) s->evict_();
    return;
  }
}
