#pragma once
// The parts of GET messages that wait for their last part, shared by every connection. Each
// operation takes the store's own lock only for itself, never across the waits of a last part.
// A message that never completes is dropped once its first part is older than the bound, so pages
// that give up half-way cannot make the store grow without end; the listeners sweep such messages
// out on a timer as well. What the store holds is bounded too, in all (64 MiB) and per message
// (16 MiB, as one request): a part past a bound is refused. The store reads the time from the
// clock it is given, so that its bounds can be tested without waiting for them.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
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
  // when the store would.
  int Append(const CMsgPart& part);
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
  // How often TakeComplete found the parts of `sn` there but not complete: a last part that waits
  // for the others shows here.
  std::size_t IncompleteTakes(const std::string& sn);

 private:
  struct Entry {
    Clock::time_point firstArrival;
    std::vector<CMsgPart> parts;  // in order of arrival
    std::size_t incompleteTakes = 0;
    std::size_t bytes = 0;
    std::multimap<Clock::time_point, std::string>::iterator expiry;
  };
  static std::string Key(const std::string& sn);
  static std::size_t Size(const CMsgPart& part);
  void DropExpired(Clock::time_point now);
  void Forget(std::map<std::string, Entry>::iterator it);

  const Clock::duration maxAge_;
  const Now now_;
  const std::size_t maxTotalBytes_;
  const std::size_t maxMessageBytes_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  // The messages by their first part's arrival, so that a sweep looks at the expired ones only.
  std::multimap<Clock::time_point, std::string> byAge_;
  std::size_t totalBytes_ = 0;
  std::size_t freedBytes_ = 0;
};
