#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/agent_state.h"
#include "core/msg_part_store.h"
#include "core/parse_request.h"
#include "request_exchange.h"
#include "support/base64.h"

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

TEST(GetRoad, PartsSentOutOfOrderOnParallelConnections) {
  auto p = Pieces(kVersion, 3);
  auto one = std::async(std::launch::async, [&] { return Get("par", 1, 3, p[1], "c1"); });
  auto last = std::async(std::launch::async, [&] { return Get("par", 2, 3, p[2], "c2"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
  CMsgPartStore store(std::chrono::milliseconds(100));
  CMsgPart part{"old", "cb", "x", 3, 0};
  store.Append(part);
  EXPECT_EQ(store.MessageCount(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  CMsgPart other{"new", "cb", "y", 2, 0};
  store.Append(other);
  EXPECT_EQ(store.PartCount("old"), 0u);
  EXPECT_EQ(store.MessageCount(), 1u);
  CMsgPart last{"new", "cb", "z", 2, 1};
  EXPECT_EQ(store.TakeComplete(last), "y");
  EXPECT_EQ(store.MessageCount(), 0u);
}

}  // namespace
