#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "core/agent_state.h"
#include "core/msg_part_store.h"
#include "core/parse_request.h"
#include "request_exchange.h"
#include "support/base64.h"
#include "support/errors.h"

namespace {

using coretest::Answer;
using coretest::Exchange;

std::string PercentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The message as a page sends it: Base64 of the UTF-8 text, percent-encoded, cut in `n` pieces.
std::vector<std::string> Pieces(const std::string& json, std::size_t n) {
  const std::string all = PercentEncode(tarnwick::CBase64().EncodeString(json));
  std::vector<std::string> out;
  const std::size_t step = (all.size() + n - 1) / n;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(all.substr(std::min(all.size(), i * step), step));
  return out;
}

Answer Get(const std::string& sn, int sort, int total, const std::string& part,
           const std::string& callback) {
  const std::string request = "GET /?sort=" + std::to_string(sort) +
                              "&total=" + std::to_string(total) + "&sn=" + sn + "&part=" + part +
                              "&callback=" + callback + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return Exchange([&](CParseRequest& r) { r.ParseGetMsg(request); });
}

bool IsAck(const Answer& a) { return a.ok && a.json["Status"] == 2 && a.json["ErrorCode"] == 0; }
bool IsVersion(const Answer& a) {
  return a.ok && a.json["Status"] == 1 && a.json["Result"]["Version"] == tarnwick::Version();
}

const char kVersion[] = "{\"method\":\"SOF_GetVersion\"}";

TEST(GetRoad, OnePartIsDispatchedAndWrapped) {
  Answer a = Get("one", 0, 1, Pieces(kVersion, 1)[0], "cb_1");
  EXPECT_TRUE(IsVersion(a)) << a.raw;
  EXPECT_EQ(a.callback, "cb_1");
  // A callback that is no plain name is left off, so no page can inject script into the answer.
  Answer b = Get("one", 0, 1, Pieces(kVersion, 1)[0], "alert(1)//");
  EXPECT_TRUE(b.body.rfind("{", 0) == 0) << b.body;
}

// Polls a state the code under test changes; true once `ready` holds.
bool WaitFor(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(GetRoad, PartsSentOutOfOrderOnParallelConnections) {
  auto p = Pieces(kVersion, 3);
  auto one = std::async(std::launch::async, [&] { return Get("par", 1, 3, p[1], "c1"); });
  auto last = std::async(std::launch::async, [&] { return Get("par", 2, 3, p[2], "c2"); });
  // The first part goes only once the last one waits for it: part 1 is kept, and the last part
  // has found the message incomplete.
  CMsgPartStore& store = CMsgPartStore::Instance();
  ASSERT_TRUE(
      WaitFor([&] { return store.PartCount("par") == 1 && store.IncompleteTakes("par") > 0; }));
  auto zero = std::async(std::launch::async, [&] { return Get("par", 0, 3, p[0], "c0"); });
  Answer a1 = one.get(), a0 = zero.get(), a2 = last.get();
  EXPECT_TRUE(IsAck(a1));
  EXPECT_EQ(a1.callback, "c1");
  EXPECT_TRUE(IsAck(a0));
  EXPECT_EQ(a0.callback, "c0");
  EXPECT_TRUE(IsVersion(a2)) << a2.raw;
  EXPECT_EQ(a2.callback, "c2");
  EXPECT_EQ(CMsgPartStore::Instance().PartCount("par"), 0u);
}

TEST(GetRoad, MissingPartIsAnsweredAfterTheWaitAndStays) {
  auto p = Pieces(kVersion, 3);
  EXPECT_TRUE(IsAck(Get("gap", 0, 3, p[0], "cb")));
  const auto start = std::chrono::steady_clock::now();
  Answer a = Get("gap", 2, 3, p[2], "cb");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a.json["ErrorCode"], 8014);
  EXPECT_EQ(a.json["ErrorMsg"], "消息不完整，请重试");
  EXPECT_EQ(a.json["Status"], 0);
  EXPECT_EQ(a.callback, "cb");
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_EQ(CMsgPartStore::Instance().PartCount("gap"), 1u);
  // The part that was missing arrives late: the message completes with the next last part.
  EXPECT_TRUE(IsAck(Get("gap", 1, 3, p[1], "cb")));
  EXPECT_TRUE(IsVersion(Get("gap", 2, 3, p[2], "cb")));
}

TEST(GetRoad, FirstCopyOfASortCountsAndSnIgnoresLetterCase) {
  auto p = Pieces(kVersion, 2);
  EXPECT_TRUE(IsAck(Get("MixedSn", 0, 2, p[0], "cb")));
  EXPECT_TRUE(IsAck(Get("mixedsn", 0, 2, "junk", "cb")));
  Answer a = Get("MIXEDSN", 1, 2, p[1], "cb");
  EXPECT_TRUE(IsVersion(a)) << a.raw;
}

// The query is URL-decoded as a whole, so a "+" of the Base64 text must come percent-encoded: sent
// as it is, it reads as a blank and the Base64 text ends there.
TEST(GetRoad, PlusOfTheBase64TextMustBePercentEncoded) {
  const std::string base64 =
      tarnwick::CBase64().EncodeString("{\"method\":\"SOF_GetVersion\",\"p\":\">\"}");
  ASSERT_NE(base64.find('+'), std::string::npos) << base64;
  EXPECT_TRUE(IsVersion(Get("plus", 0, 1, PercentEncode(base64), "cb")));
  Answer raw = Get("plus", 0, 1, base64, "cb");
  EXPECT_EQ(raw.json["ErrorCode"], 8001) << raw.raw;
  EXPECT_EQ(raw.callback, "cb");
}

TEST(GetRoad, EmptyPartsAndQueriesAreAcknowledged) {
  EXPECT_TRUE(IsAck(Get("e", 0, 1, "", "cb")));
  Answer a = Exchange([](CParseRequest& r) { r.ParseGetMsg("GET / HTTP/1.1\r\n\r\n"); });
  EXPECT_TRUE(IsAck(a));
  EXPECT_EQ(a.callback, "");
}

TEST(MsgPartStore, IncompleteMessagesAreDroppedAfterTheBound) {
  CMsgPartStore::Clock::time_point now{};
  CMsgPartStore store(std::chrono::seconds(60), [&] { return now; });
  store.Append(CMsgPart{"old", "cb", "x", 3, 0});
  EXPECT_EQ(store.MessageCount(), 1u);
  // A later part does not make the message younger: its age counts from its first part.
  now += std::chrono::seconds(30);
  store.Append(CMsgPart{"old", "cb", "x1", 3, 1});
  now += std::chrono::seconds(30);
  store.Append(CMsgPart{"new", "cb", "y", 2, 0});
  EXPECT_EQ(store.PartCount("old"), 2u);  // exactly at the bound it is kept
  now += std::chrono::milliseconds(1);
  CMsgPart last{"new", "cb", "z", 2, 1};
  EXPECT_EQ(store.TakeComplete(last), "y");  // a take drops what is past the bound too
  EXPECT_EQ(store.PartCount("old"), 0u);
  EXPECT_EQ(store.MessageCount(), 0u);
  EXPECT_EQ(store.TakeComplete(CMsgPart{"old", "cb", "x2", 3, 2}), "");
}

TEST(MsgPartStore, AnIncompleteTakeIsCountedAndLeavesTheParts) {
  CMsgPartStore store;
  store.Append(CMsgPart{"gap", "cb", "a", 4, 0});
  store.Append(CMsgPart{"gap", "cb", "c", 4, 2});
  EXPECT_EQ(store.TakeComplete(CMsgPart{"gap", "cb", "d", 4, 3}), "");
  EXPECT_EQ(store.IncompleteTakes("GAP"), 1u);
  store.Append(CMsgPart{"gap", "cb", "b", 4, 1});
  EXPECT_EQ(store.TakeComplete(CMsgPart{"gap", "cb", "d", 4, 3}), "abc");
  EXPECT_EQ(store.IncompleteTakes("gap"), 0u);  // the message is gone
}

TEST(MsgPartStore, BytesAreBoundedInAllAndPerMessage) {
  CMsgPartStore::Clock::time_point now{};
  // A part of 100 bytes, and what a message costs beside its parts (its sn is two letters).
  const std::size_t part = 100 + sizeof(CMsgPart) + 2 + 2;
  const std::size_t entry = 256 + 2;
  // Room for two messages of three parts in all, for two parts per message.
  CMsgPartStore store(
      std::chrono::seconds(60), [&] { return now; }, 3 * part + 2 * entry + 10,
      2 * part + entry + 10);
  const std::string text(100, 'p');
  EXPECT_EQ(store.Append(CMsgPart{"m1", "cb", text, 4, 0}), 0);
  EXPECT_EQ(store.Append(CMsgPart{"m1", "cb", text, 4, 1}), 0);
  EXPECT_EQ(store.Append(CMsgPart{"m1", "cb", text, 4, 2}), tarnwick::kErrMessageTooLarge);
  EXPECT_EQ(store.Append(CMsgPart{"m2", "cb", text, 2, 0}), 0);
  EXPECT_EQ(store.Append(CMsgPart{"m3", "cb", text, 2, 0}), tarnwick::kErrPartStoreFull);
  EXPECT_EQ(store.Append(CMsgPart{"m4", "cb", std::string(4 * part, 'x'), 2, 0}),
            tarnwick::kErrMessageTooLarge);
  EXPECT_EQ(store.TotalBytes(), 3 * part + 2 * entry);
  EXPECT_EQ(store.PartCount("m1"), 2u);

  // A joined message gives its room back, and so does one that expires in a sweep.
  EXPECT_EQ(store.TakeComplete(CMsgPart{"m2", "cb", "z", 2, 1}), text);
  EXPECT_EQ(store.TakeFreedBytes(), part + entry);
  EXPECT_EQ(store.Append(CMsgPart{"m3", "cb", text, 2, 0}), 0);
  now += std::chrono::seconds(30);
  EXPECT_EQ(store.Append(CMsgPart{"m5", "cb", "", 2, 0}), tarnwick::kErrPartStoreFull);
  now += std::chrono::seconds(31);
  store.Sweep();
  EXPECT_EQ(store.MessageCount(), 0u);
  EXPECT_EQ(store.TotalBytes(), 0u);
  EXPECT_EQ(store.TakeFreedBytes(), 3 * part + 2 * entry);
  EXPECT_EQ(store.TakeFreedBytes(), 0u);
}

// One caller that fills the store is told it is full; another caller's part is kept, with room
// made from the filler's oldest incomplete messages, never so far that the sender would then hold
// more than the filler.
TEST(MsgPartStore, ACallerThatFillsTheStoreMakesRoomForTheOthers) {
  CMsgPartStore::Clock::time_point now{};
  auto part = [](const std::string& sn, std::size_t bytes) {
    return CMsgPart{sn, "cb", std::string(bytes, 'p'), 2, 0};
  };
  // What a message of one part of 1000 bytes costs (sn of two letters, caller of one).
  const std::size_t message = 1000 + sizeof(CMsgPart) + 2 + 2 + 1 + 256 + 2;
  CMsgPartStore store(
      std::chrono::seconds(60), [&] { return now; }, 4 * message, 4 * message);
  for (const char* sn : {"h1", "h2", "h3", "h4"}) {
    EXPECT_EQ(store.Append(part(sn, 1000), "H"), 0) << sn;
    now += std::chrono::seconds(1);
  }
  EXPECT_EQ(store.Append(part("h5", 1000), "H"), tarnwick::kErrPartStoreFull);
  EXPECT_EQ(store.PartCount("h1"), 1u);

  // Another caller gets in; the filler's oldest message goes, the rest stay.
  EXPECT_EQ(store.Append(part("a1", 1000), "A"), 0);
  EXPECT_EQ(store.PartCount("h1"), 0u);
  EXPECT_EQ(store.PartCount("h2"), 1u);
  EXPECT_EQ(store.TakeFreedBytes(), message);
  EXPECT_EQ(store.CallerBytes("A"), message);
  EXPECT_EQ(store.CallerBytes("H"), 3 * message);
  // A second part of A's own message makes room as well, never from that message itself.
  CMsgPart second = part("a1", 1000);
  second.sort = 1;
  second.total = 3;
  EXPECT_EQ(store.Append(second, "A"), 0);
  EXPECT_EQ(store.PartCount("a1"), 2u);
  EXPECT_EQ(store.PartCount("h2"), 0u);
  // Now A would hold more than H: refused, and H keeps what it has.
  EXPECT_EQ(store.Append(part("a2", 1000), "A"), tarnwick::kErrPartStoreFull);
  EXPECT_EQ(store.PartCount("h3"), 1u);
  EXPECT_EQ(store.PartCount("h4"), 1u);
  // A third caller, which holds nothing, still takes from the one that holds the most.
  EXPECT_EQ(store.Append(part("b1", 500), ""), 0);
  EXPECT_EQ(store.MessageCount(), 3u);
  EXPECT_EQ(store.TotalBytes(),
            store.CallerBytes("A") + store.CallerBytes("H") + store.CallerBytes(""));
  // Joined and expired messages give their callers' room back.
  EXPECT_EQ(store.TakeComplete(CMsgPart{"a1", "cb", "z", 3, 2}), std::string(2000, 'p'));
  EXPECT_EQ(store.CallerBytes("A"), 0u);
  now += std::chrono::seconds(61);
  store.Sweep();
  EXPECT_EQ(store.TotalBytes(), 0u);
  EXPECT_EQ(store.CallerBytes("H"), 0u);
  EXPECT_EQ(store.CallerBytes(""), 0u);
}

TEST(MsgPartStore, ASweepOfManyMessagesLooksOnlyAtTheExpired) {
  CMsgPartStore::Clock::time_point now{};
  CMsgPartStore store(std::chrono::seconds(60), [&] { return now; });
  for (int i = 0; i < 20000; ++i) {
    store.Append(CMsgPart{"many" + std::to_string(i), "cb", "x", 2, 0});
    if (i == 9999) now += std::chrono::seconds(30);
  }
  now += std::chrono::seconds(31);  // the first half is past the bound
  store.Append(CMsgPart{"late", "cb", "y", 3, 0});
  EXPECT_EQ(store.MessageCount(), 10001u);
  EXPECT_EQ(store.PartCount("many0"), 0u);
  EXPECT_EQ(store.PartCount("many10000"), 1u);
}

TEST(MsgPartStore, AClearedStoreIsEmptyAndKeepsWorking) {
  CMsgPartStore::Clock::time_point now{};
  CMsgPartStore store(std::chrono::seconds(60), [&] { return now; });
  store.Append(CMsgPart{"a", "cb", "x", 3, 0});
  store.Append(CMsgPart{"b", "cb", "y", 2, 0});
  const std::size_t held = store.TotalBytes();
  store.Clear();
  EXPECT_EQ(store.MessageCount(), 0u);
  EXPECT_EQ(store.TotalBytes(), 0u);
  EXPECT_EQ(store.TakeFreedBytes(), held);
  // Nothing of the cleared messages is left in the age order: a later expiry finds only what came
  // after, and a message of an old sn starts again.
  store.Append(CMsgPart{"a", "cb", "z", 2, 0});
  now += std::chrono::seconds(61);
  store.Append(CMsgPart{"c", "cb", "w", 2, 0});
  EXPECT_EQ(store.MessageCount(), 1u);
  EXPECT_EQ(store.TakeComplete(CMsgPart{"c", "cb", "v", 2, 1}), "w");
  EXPECT_EQ(store.TotalBytes(), 0u);
}

TEST(GetRoad, APartTheStoreRefusesIsAnsweredWithItsCode) {
  // The agent's own store: 16 MiB for one message.
  const std::string big(9u << 20, 'B');
  Answer first = Get("refused-big", 0, 3, big, "cb");
  ASSERT_TRUE(IsAck(first)) << first.raw.substr(0, 300);
  Answer second = Get("refused-big", 1, 3, big, "cb");
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.json["ErrorCode"], tarnwick::kErrMessageTooLarge);
  EXPECT_EQ(second.json["ErrorMsg"], coretest::PageMessage(tarnwick::kErrMessageTooLarge));
  EXPECT_EQ(second.callback, "cb");
  EXPECT_EQ(CMsgPartStore::Instance().PartCount("refused-big"), 1u);
  CMsgPartStore::Instance().TakeComplete(CMsgPart{"refused-big", "cb", "", 2, 1});
}

TEST(GetRoad, ALastPartTheListenerWaitedForIsNotWaitedForAgain) {
  const std::vector<std::string> p = Pieces(kVersion, 2);
  const auto start = std::chrono::steady_clock::now();
  const std::string nothing;
  Answer missing = Exchange([&](CParseRequest& r) {
    r.ParseGetMsg("GET /?sort=1&total=2&sn=w1&part=" + p[1] + "&callback=cb HTTP/1.1\r\n\r\n",
                  &nothing);
  });
  EXPECT_EQ(missing.json["ErrorCode"], tarnwick::kErrIncompleteMessage);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  Answer joined = Exchange([&](CParseRequest& r) {
    r.ParseGetMsg("GET /?sort=1&total=2&sn=w2&part=" + p[1] + "&callback=cb HTTP/1.1\r\n\r\n",
                  &p[0]);
  });
  EXPECT_TRUE(IsVersion(joined)) << joined.raw;
}

}  // namespace
