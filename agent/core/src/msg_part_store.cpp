#include "core/msg_part_store.h"

#include <algorithm>
#include <utility>

#include "platform/ascii.h"
#include "support/log.h"

CMsgPartStore::CMsgPartStore(Clock::duration maxAge, Now now)
    : maxAge_(maxAge), now_(std::move(now)) {}

CMsgPartStore& CMsgPartStore::Instance() {
  static CMsgPartStore store;
  return store;
}

std::string CMsgPartStore::Key(const std::string& sn) { return platform::toLowerAscii(sn); }

void CMsgPartStore::DropExpired(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.firstArrival > maxAge_) {
      TW_LOG("CParseRequest::SaveMsgPart", "incomplete message of %zu parts dropped",
             it->second.parts.size());
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void CMsgPartStore::Append(const CMsgPart& part) {
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now);
  auto inserted = entries_.try_emplace(Key(part.sn), Entry{now, {}});
  inserted.first->second.parts.push_back(part);
}

std::string CMsgPartStore::TakeComplete(const CMsgPart& last) {
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now_());
  auto it = entries_.find(Key(last.sn));
  if (it == entries_.end()) return std::string();
  // Stable: of two copies of one sort the one that came first counts.
  std::vector<const CMsgPart*> sorted;
  for (const CMsgPart& p : it->second.parts) sorted.push_back(&p);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CMsgPart* a, const CMsgPart* b) { return a->sort < b->sort; });
  if (sorted.front()->sort != 0) {
    ++it->second.incompleteTakes;
    TW_LOG("CParseRequest::GetPreCompleteMsg", "Msg List missing sort=0 msg");
    return std::string();
  }
  if (sorted.back()->sort != last.total - 2) {
    ++it->second.incompleteTakes;
    TW_LOG("CParseRequest::GetPreCompleteMsg", "Msg List missing sort=%d msg", last.total - 1);
    return std::string();
  }
  std::string joined;
  int32_t j = 0;
  int32_t previous = -1;
  for (const CMsgPart* p : sorted) {
    if (p->sort == previous) continue;
    if (p->sort != j) {
      ++it->second.incompleteTakes;
      TW_LOG("CParseRequest::GetPreCompleteMsg", "Msg List missing sort=%d msg", j);
      return std::string();
    }
    joined += p->part;
    previous = p->sort;
    ++j;
  }
  entries_.erase(it);
  return joined;
}

std::size_t CMsgPartStore::MessageCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

std::size_t CMsgPartStore::PartCount(const std::string& sn) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(Key(sn));
  return it == entries_.end() ? 0 : it->second.parts.size();
}

std::size_t CMsgPartStore::IncompleteTakes(const std::string& sn) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(Key(sn));
  return it == entries_.end() ? 0 : it->second.incompleteTakes;
}
