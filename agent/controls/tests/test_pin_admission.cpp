// The admission of request PINs on its own, against tokens of the test's: PINs on tokens whose
// tries allow it are tried at once, and wrong PINs sent at once never spend a token's last try,
// whatever the order in which their tries are read and spent.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "last_pin_try.h"

using controls::PinAdmission;

namespace {

// Only a guard against a hang when the admission is broken; no test waits on it to order events.
constexpr auto kHangGuard = std::chrono::seconds(30);

// A token's PIN counter: a try read, or a wrong PIN spending one.
class Counter {
 public:
  explicit Counter(int tries) : tries_(tries) {}
  int read() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tries_;
  }
  void spend() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tries_ > 0) --tries_;
  }

 private:
  std::mutex mutex_;
  int tries_;
};

// Threads that each wait until all have arrived. One that gives up after kHangGuard gives up
// for all, so that a broken admission fails the test once rather than once per thread.
class Latch {
 public:
  explicit Latch(int count) : left_(count) {}
  bool arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--left_ == 0) all_.notify_all();
    if (!all_.wait_for(lock, kHangGuard, [&] { return left_ <= 0 || broken_; })) broken_ = true;
    all_.notify_all();
    return left_ <= 0;
  }
  void arrive() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--left_ == 0) all_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  int left_;
  bool broken_ = false;
};

TEST(PinAdmission, PinsAreTriedAtOnceWhileTheTriesAllowIt) {
  PinAdmission admission;
  // Six tries leave room for five PINs in flight at once; a second token's PIN goes beside them.
  Counter full(6), other(2);
  constexpr int kOnFull = 5;
  Latch inside(kOnFull + 1);
  std::vector<char> allInside(kOnFull + 1, 0);
  std::vector<std::thread> requests;
  for (int i = 0; i <= kOnFull; ++i) {
    requests.emplace_back([&, i] {
      const bool onFull = i < kOnFull;
      PinAdmission::Ticket ticket = admission.Admit(onFull ? "user A" : "user B",
                                                    [&] { return (onFull ? full : other).read(); });
      if (!ticket.admitted()) {
        inside.arrive();
        return;
      }
      allInside[i] = inside.arriveAndWait();
    });
  }
  for (std::thread& r : requests) r.join();
  for (int i = 0; i <= kOnFull; ++i) EXPECT_TRUE(allInside[i]) << "request " << i;
}

// Requests hold tickets on a token without having spent their tries yet; one more request reads
// the tries meanwhile and may be let in only when that cannot leave the token without a try.
struct LateReaderCase {
  const char* name;
  int tries;
  int held;           // tickets taken before the late request reads
  bool spendInRead;   // the held tries are spent while the late request reads, before it decides
  bool lateAdmitted;  // whether the late request is let in
  int triesAtTheEnd;  // every admitted PIN being wrong
};

class LateReader : public ::testing::TestWithParam<LateReaderCase> {};

TEST_P(LateReader, NeverSpendsTheLastTry) {
  const LateReaderCase& c = GetParam();
  PinAdmission admission;
  Counter counter(c.tries);
  std::vector<PinAdmission::Ticket> held;
  for (int i = 0; i < c.held; ++i) {
    held.push_back(admission.Admit("user A", [&] { return counter.read(); }));
    ASSERT_TRUE(held.back().admitted()) << i;
  }
  auto spendHeld = [&] {
    for (PinAdmission::Ticket& t : held) {
      counter.spend();
      t = PinAdmission::Ticket();
    }
  };
  std::mutex mutex;
  std::condition_variable changed;
  bool read = false, spent = false;
  bool admitted = false;
  std::thread late([&] {
    bool first = true;
    PinAdmission::Ticket ticket = admission.Admit("user A", [&] {
      const int tries = counter.read();
      if (first) {
        first = false;
        std::unique_lock<std::mutex> lock(mutex);
        read = true;
        changed.notify_all();
        if (c.spendInRead) changed.wait_for(lock, kHangGuard, [&] { return spent; });
      }
      return tries;
    });
    admitted = ticket.admitted();
    if (admitted) counter.spend();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kHangGuard, [&] { return read; }));
  }
  spendHeld();
  {
    std::lock_guard<std::mutex> lock(mutex);
    spent = true;
  }
  changed.notify_all();
  late.join();
  EXPECT_EQ(admitted, c.lateAdmitted);
  EXPECT_EQ(counter.read(), c.triesAtTheEnd);
}

INSTANTIATE_TEST_SUITE_P(PinAdmission, LateReader,
                         ::testing::Values(
                             // Two tries in flight on three: a third would spend the last.
                             LateReaderCase{"TwoInFlightOnThree", 3, 2, false, false, 1},
                             // The try in flight ends, spent, after the late request read two and
                             // before it decides: it must still count.
                             LateReaderCase{"OneEndingWhileRead", 2, 1, true, false, 1},
                             LateReaderCase{"OneInFlightOnTwo", 2, 1, false, false, 1},
                             // Room for one more.
                             LateReaderCase{"OneInFlightOnThree", 3, 1, false, true, 1},
                             LateReaderCase{"TwoEndingWhileReadOnFive", 5, 2, true, true, 2},
                             // A locked token: the control says so, and nothing is spent.
                             LateReaderCase{"Locked", 0, 1, false, true, 0},
                             // No PIN in flight: only the last try keeps a PIN back.
                             LateReaderCase{"NoneInFlightOnTwo", 2, 0, false, true, 1},
                             LateReaderCase{"NoneInFlightOnOne", 1, 0, false, false, 1}),
                         [](const ::testing::TestParamInfo<LateReaderCase>& info) {
                           return info.param.name;
                         });

// A try let in alone (a provider's, whose token is not named) may fall on any token: one that
// starts and ends while a request reads two tries must not let that request spend the last.
TEST(PinAdmission, ATryAloneDuringAReadingIsReadAgain) {
  PinAdmission admission;
  Counter counter(2);
  std::mutex mutex;
  std::condition_variable changed;
  bool read = false, spent = false;
  int readings = 0;
  bool admitted = true;
  std::thread reader([&] {
    PinAdmission::Ticket ticket = admission.Admit("user A", [&] {
      const int tries = counter.read();
      std::unique_lock<std::mutex> lock(mutex);
      if (readings++ == 0) {
        read = true;
        changed.notify_all();
        changed.wait_for(lock, kHangGuard, [&] { return spent; });
      }
      return tries;
    });
    admitted = ticket.admitted();
    if (admitted) counter.spend();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kHangGuard, [&] { return read; }));
  }
  {
    PinAdmission::Ticket alone = admission.AdmitAlone();
    ASSERT_TRUE(alone.admitted());
    counter.spend();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    spent = true;
  }
  changed.notify_all();
  reader.join();
  EXPECT_FALSE(admitted);
  EXPECT_EQ(readings, 2);
  EXPECT_EQ(counter.read(), 1);
}

TEST(PinAdmission, WrongPinsSentAtOnceLeaveOneTry) {
  PinAdmission admission;
  constexpr int kTries = 6, kRequests = 16;
  Counter counter(kTries);
  Latch start(kRequests);
  std::mutex mutex;
  int tried = 0, refused = 0;
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.emplace_back([&] {
      start.arriveAndWait();
      PinAdmission::Ticket ticket = admission.Admit("user A", [&] { return counter.read(); });
      if (ticket.admitted()) {
        std::this_thread::yield();  // let others read while this wrong PIN is in flight
        counter.spend();
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++(ticket.admitted() ? tried : refused);
    });
  }
  for (std::thread& r : requests) r.join();
  EXPECT_EQ(counter.read(), 1);
  EXPECT_EQ(tried, kTries - 1);
  EXPECT_EQ(refused, kRequests - (kTries - 1));
}

}  // namespace
