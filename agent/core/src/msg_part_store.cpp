#include "core/msg_part_store.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/ascii.h"
#include "support/errors.h"
#include "support/log.h"

CMsgPartStore::CMsgPartStore(Clock::duration maxAge, Now now, std::size_t maxTotalBytes,
                             std::size_t maxMessageBytes)
    : maxAge_(maxAge),
      now_(std::move(now)),
      maxTotalBytes_(maxTotalBytes),
      maxMessageBytes_(maxMessageBytes) {}

CMsgPartStore& CMsgPartStore::Instance() {
  static CMsgPartStore store;
  return store;
}

std::string CMsgPartStore::Key(const std::string& sn) { return platform::toLowerAscii(sn); }

namespace {

// What a message costs the store beside its parts' texts: its entry, its key and its place in the
// age order.
constexpr std::size_t kEntryBytes = 256;

}  // namespace

std::size_t CMsgPartStore::Size(const CMsgPart& part) {
  return part.part.size() + part.sn.size() + part.callback.size() + sizeof(CMsgPart);
}

void CMsgPartStore::Charge(const std::string& caller, std::size_t bytes) {
  Caller& c = callers_[caller];
  byWeight_.erase({c.bytes, caller});
  c.bytes += bytes;
  byWeight_.emplace(c.bytes, caller);
}

void CMsgPartStore::Forget(std::map<std::string, Entry>::iterator it) {
  Entry& entry = it->second;
  totalBytes_ -= entry.bytes;
  freedBytes_ += entry.bytes;
  byAge_.erase(entry.expiry);
  auto caller = callers_.find(entry.caller);
  byWeight_.erase({caller->second.bytes, entry.caller});
  caller->second.bytes -= entry.bytes;
  caller->second.byAge.erase(entry.callerAge);
  if (caller->second.byAge.empty())
    callers_.erase(caller);
  else
    byWeight_.emplace(caller->second.bytes, entry.caller);
  entries_.erase(it);
}

void CMsgPartStore::DropExpired(Clock::time_point now) {
  // Oldest first: a page that fills the store with small messages must not make every part that
  // arrives walk all of them.
  while (!byAge_.empty() && now - byAge_.begin()->first > maxAge_) {
    auto it = entries_.find(byAge_.begin()->second);
    TW_LOG("CParseRequest::SaveMsgPart", "incomplete message of %zu parts dropped",
           it->second.parts.size());
    Forget(it);
  }
}

bool CMsgPartStore::MakeRoom(const std::string& sender, std::size_t size, const std::string& keep) {
  if (byWeight_.empty()) return false;
  const std::size_t weight = byWeight_.rbegin()->first;
  const std::string heaviest = byWeight_.rbegin()->second;
  if (heaviest == sender) return false;
  auto own = callers_.find(sender);
  const std::size_t held = own == callers_.end() ? 0 : own->second.bytes;
  // Never so far that the sender would hold more than the one it takes the room from.
  if (weight <= held || weight - held <= size) return false;
  for (const auto& aged : callers_[heaviest].byAge) {
    if (aged.second == keep) continue;
    const std::string victim = aged.second;
    auto it = entries_.find(victim);
    TW_LOG("CParseRequest::SaveMsgPart",
           "incomplete message of %zu parts dropped: its caller holds the most of a full store",
           it->second.parts.size());
    Forget(it);
    return true;
  }
  return false;
}

int CMsgPartStore::Append(const CMsgPart& part, const std::string& caller) {
  const Clock::time_point now = now_();
  std::size_t size = Size(part) + caller.size();
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now);
  const std::string key = Key(part.sn);
  auto found = entries_.find(key);
  const std::size_t held = found == entries_.end() ? 0 : found->second.bytes;
  if (found == entries_.end()) size += kEntryBytes + key.size();
  if (size > maxMessageBytes_ || held > maxMessageBytes_ - size) {
    TW_LOG("CParseRequest::SaveMsgPart", "part of %zu bytes refused: its message is too large",
           part.part.size());
    return tarnwick::kErrMessageTooLarge;
  }
  while (size > maxTotalBytes_ || totalBytes_ > maxTotalBytes_ - size) {
    if (size > maxTotalBytes_ || !MakeRoom(caller, size, key)) {
      TW_LOG("CParseRequest::SaveMsgPart", "part of %zu bytes refused: the store is full",
             part.part.size());
      return tarnwick::kErrPartStoreFull;
    }
  }
  auto inserted = entries_.try_emplace(key);
  Entry& entry = inserted.first->second;
  if (inserted.second) {
    entry.firstArrival = now;
    entry.caller = caller;
    entry.expiry = byAge_.emplace(now, key);
    entry.callerAge = callers_[caller].byAge.emplace(now, key);
  }
  entry.parts.push_back(part);
  entry.bytes += size;
  totalBytes_ += size;
  Charge(entry.caller, size);
  return 0;
}

void CMsgPartStore::Sweep() {
  const Clock::time_point now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now);
}

void CMsgPartStore::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!entries_.empty()) Forget(entries_.begin());
}

std::size_t CMsgPartStore::TakeFreedBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t freed = freedBytes_;
  freedBytes_ = 0;
  return freed;
}

std::size_t CMsgPartStore::TotalBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalBytes_;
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
  Forget(it);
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

std::size_t CMsgPartStore::CallerBytes(const std::string& caller) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = callers_.find(caller);
  return it == callers_.end() ? 0 : it->second.bytes;
}

std::size_t CMsgPartStore::IncompleteTakes(const std::string& sn) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(Key(sn));
  return it == entries_.end() ? 0 : it->second.incompleteTakes;
}
