#pragma once
// The parts of GET messages that wait for their last part, shared by every connection. Each
// operation takes the store's own lock only for itself, never across the waits of a last part.
// A message that never completes is dropped once its first part is older than the bound, so pages
// that give up half-way cannot make the store grow without end; the listeners sweep such messages
// out on a timer as well. What the store holds is bounded too, in all (64 MiB) and per message
// (16 MiB, as one request): a part past a bound is refused. The room is shared among the callers:
// when a part does not fit, the oldest incomplete messages of the caller that
// holds the most are dropped to make room, as long as that caller still holds more than the
// sender would; a sender that holds the most itself is refused. So one page that fills the store
// keeps no other page from sending. The store reads the time from the clock it is given, so
// that its bounds can be tested without waiting for them.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/msg_part.h"

class CMsgPartStore {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr std::chrono::seconds kMaxAge{60};
  static constexpr std::size_t kMaxTotalBytes = 64u * 1024u * 1024u;
  static constexpr std::size_t kMaxMessageBytes = 16u * 1024u * 1024u;

  explicit CMsgPartStore(Clock::duration maxAge = kMaxAge, Now now = Clock::now,
                         std::size_t maxTotalBytes = kMaxTotalBytes,
                         std::size_t maxMessageBytes = kMaxMessageBytes);
  CMsgPartStore(const CMsgPartStore&) = delete;
  CMsgPartStore& operator=(const CMsgPartStore&) = delete;

  // The store of the running agent.
  static CMsgPartStore& Instance();

  // Keeps a part that is not the last of its message; sn compared without regard to letter case.
  // 0 when kept; kErrMessageTooLarge when its message would pass its bound, kErrPartStoreFull
  // when the store would and no room can be made from a caller that holds more. `caller` is who
  // sent it (core/parse_request.h, CallerOf); a message's bytes count for the caller of its first
  // part.
  int Append(const CMsgPart& part, const std::string& caller = std::string());
  // The joined text of the parts before `last` and removes them, when all of 0 .. total-2 are
  // there; else the empty string and the parts stay.
  std::string TakeComplete(const CMsgPart& last);

  // Drops the messages that are past their age.
  void Sweep();
  // Drops every message, of any age: for a process that runs unrelated requests one after the
  // other through the one store and must start each from an empty one.
  void Clear();
  // The bytes let go (joined or dropped messages) since the last call.
  std::size_t TakeFreedBytes();

  std::size_t MessageCount();
  std::size_t TotalBytes();
  std::size_t PartCount(const std::string& sn);
  // What the messages first sent by `caller` hold.
  std::size_t CallerBytes(const std::string& caller);
  // How often TakeComplete found the parts of `sn` there but not complete: a last part that waits
  // for the others shows here.
  std::size_t IncompleteTakes(const std::string& sn);

 private:
  using AgeOrder = std::multimap<Clock::time_point, std::string>;
  struct Entry {
    Clock::time_point firstArrival;
    std::vector<CMsgPart> parts;  // in order of arrival
    std::size_t incompleteTakes = 0;
    std::size_t bytes = 0;
    std::string caller;  // of its first part, which its bytes count for
    AgeOrder::iterator expiry;
    AgeOrder::iterator callerAge;
  };
  struct Caller {
    std::size_t bytes = 0;
    AgeOrder byAge;  // its messages
  };
  static std::string Key(const std::string& sn);
  static std::size_t Size(const CMsgPart& part);
  void DropExpired(Clock::time_point now);
  void Forget(std::map<std::string, Entry>::iterator it);
  void Charge(const std::string& caller, std::size_t bytes);
  // Drops one message of the caller that holds the most, when that is not `sender` and holds
  // more than `sender` would with `size` more; never the message `keep`. False when none may go.
  bool MakeRoom(const std::string& sender, std::size_t size, const std::string& keep);

  const Clock::duration maxAge_;
  const Now now_;
  const std::size_t maxTotalBytes_;
  const std::size_t maxMessageBytes_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  // The messages by their first part's arrival, so that a sweep looks at the expired ones only.
  std::multimap<Clock::time_point, std::string> byAge_;
  std::map<std::string, Caller> callers_;
  // The callers by what they hold, the most last.
  std::set<std::pair<std::size_t, std::string>> byWeight_;
  std::size_t totalBytes_ = 0;
  std::size_t freedBytes_ = 0;
};
