// The running agent under what a hostile page can send: requests that once ended it, connections
// that send slowly or never, parts that fill memory, text that is no UTF-8 and values that would
// forge log records. Each attack runs while a page's ordinary request is timed; the figures are
// printed (the bounds asserted here are generous, for a loaded machine).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "agent_install.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/textconv.h"

namespace {

using namespace agenttest;
using Clock = std::chrono::steady_clock;
using platform::testing::runCommand;

const std::string kVersionBody = "{\"action\":\"version\"}";

// Under AddressSanitizer malloc_trim gives nothing of the agent's memory back either: the figures
// are printed in both builds.
constexpr bool kRssIsTheAgents = !kAgentSanitized;

// True when the agent has closed the connection (or reset it): a read gives the end at once.
bool ClosedByPeer(int fd) {
  // An answer the agent sent before closing is read past.
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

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

std::string GetPart(const std::string& sn, int sort, int total, const std::string& part) {
  return "GET /?sort=" + std::to_string(sort) + "&total=" + std::to_string(total) + "&sn=" + sn +
         "&part=" + part + "&callback=cb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The answer of the JSONP road without its wrapping.
Json::Value Jsonp(const std::string& raw) {
  HttpAnswer a = SplitAnswer(raw);
  Json::Value v;
  const std::size_t open = a.body.find('('), close = a.body.rfind(')');
  if (!a.ok || open == std::string::npos || close == std::string::npos) return v;
  tarnwick::ParseJsonText(a.body.substr(open + 1, close - open - 1), &v);
  return v;
}

Json::Value Plain(const std::string& raw) {
  HttpAnswer a = SplitAnswer(raw);
  Json::Value v;
  if (a.ok) tarnwick::ParseJsonText(a.body, &v);
  return v;
}

struct Timing {
  std::vector<double> ms;
  int wrong = 0;
  double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double Median() const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

// A page's ordinary request, timed, `count` times.
Timing TimeVersion(int port, int count) {
  Timing t;
  for (int i = 0; i < count; ++i) {
    const Clock::time_point start = Clock::now();
    Json::Value v = Plain(HttpExchange(port, {PostRequest("/netonex", kVersionBody)}));
    t.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (v["version"] != "1.0.18.1") ++t.wrong;
  }
  return t;
}

void Report(const char* attack, const Timing& t) {
  std::printf("[figure] %s: ordinary request median %.1f ms, max %.1f ms over %zu, %d wrong\n",
              attack, t.Median(), t.Max(), t.ms.size(), t.wrong);
  std::fflush(stdout);
}

class AgentHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RaiseDescriptorLimit();
    agent_ = std::make_unique<AgentInstall>();
    ports_ = agent_->PickPorts();
    agent_->WriteConfig(ports_);
    ASSERT_TRUE(agent_->MakeCertificates());
    // With both controls in place a request that got past its checks would really be carried out.
    ASSERT_TRUE(agent_->InstallControl());
    ASSERT_TRUE(agent_->InstallNetonex());
    agent_->Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.ssl));
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(agent_->Stop(), 0);
    agent_.reset();
  }
  static bool Alive() { return ::kill(agent_->pid(), 0) == 0; }
  static std::string Https(const std::string& path, const std::string& bodyFile) {
    return runCommand("curl -s --max-time 20 --cacert '" + agent_->rootCaPath() +
                      "' -X POST --data-binary @'" + bodyFile +
                      "' https://127.0.0.1:" + std::to_string(ports_.ssl) + path);
  }

  static std::unique_ptr<AgentInstall> agent_;
  static Ports ports_;
};

std::unique_ptr<AgentInstall> AgentHostile::agent_;
Ports AgentHostile::ports_;

TEST_F(AgentHostile, NestingPastTheReadersLimitIsAnsweredOnEveryRoad) {
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string deepParam = "{\"method\":\"SOF_GetVersion\",\"param\":" + deep + "}";
  const std::string deepAction = "{\"action\":" + deep + "}";
  const std::string getPart = PercentEncode(tarnwick::CBase64().EncodeString(deep));

  Json::Value q = Plain(HttpExchange(ports_.http, {PostRequest("/quenlida", deep)}));
  EXPECT_EQ(q["ErrorCode"], 8001) << q.toStyledString();
  q = Plain(HttpExchange(ports_.http, {PostRequest("/quenlida", deepParam)}));
  EXPECT_EQ(q["ErrorCode"], 8001) << q.toStyledString();
  Json::Value n = Plain(HttpExchange(ports_.http, {PostRequest("/netonex", deep)}));
  EXPECT_EQ(n["resultCode"], "8001") << n.toStyledString();
  n = Plain(HttpExchange(ports_.http, {PostRequest("/netonex", deepAction)}));
  EXPECT_EQ(n["resultCode"], "8001") << n.toStyledString();
  Json::Value g = Jsonp(HttpExchange(ports_.http, {GetPart("deep", 0, 1, getPart)}));
  EXPECT_EQ(g["ErrorCode"], 8001) << g.toStyledString();
  // The same through TLS.
  const std::string file =
      agent_->machine().writeFile(agent_->machine().scratch() + "/deep.json", deep);
  Json::Value h;
  tarnwick::ParseJsonText(Https("/quenlida", file), &h);
  EXPECT_EQ(h["ErrorCode"], 8001) << h.toStyledString();

  // Nesting the reader takes is served as before.
  const std::string fine = std::string(900, '[') + std::string(900, ']');
  q = Plain(HttpExchange(
      ports_.http,
      {PostRequest("/quenlida", "{\"method\":\"SOF_GetVersion\",\"param\":" + fine + "}")}));
  EXPECT_EQ(q["ErrorCode"], 0) << q.toStyledString();
  ASSERT_TRUE(Alive());
  Timing t = TimeVersion(ports_.http, 10);
  Report("after nested requests", t);
  EXPECT_EQ(t.wrong, 0);
}

TEST_F(AgentHostile, TextThatIsNoUtf8IsRefusedBeforeAnyControlSeesIt) {
  struct Case {
    const char* name;
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"invalid byte in a method's data", "/quenlida",
       "{\"method\":\"SOF_HashString\",\"param\":{\"data\":\"ab\xff\xfe\",\"alg\":\"SHA256\"}}"},
      {"overlong form", "/quenlida",
       "{\"method\":\"SOF_Pkcs1String\",\"param\":{\"data\":\"\xc0\xaf\"}}"},
      {"half a character by escape", "/quenlida",
       "{\"method\":\"SOF_Pkcs1String\",\"param\":{\"data\":\"x\\udc00y\"}}"},
      {"cut character in an action", "/netonex",
       "{\"action\":\"base64Encode\",\"data\":\"\xe4\xb8\"}"},
      {"half a character by escape in an action", "/netonex",
       "{\"action\":\"pkcs1\",\"data\":\"\\udfff\"}"},
  };
  for (const Case& c : cases) {
    Json::Value v = Plain(HttpExchange(ports_.http, {PostRequest(c.path, c.body)}));
    if (c.path == "/quenlida") {
      EXPECT_EQ(v["ErrorCode"], 8090) << c.name << v.toStyledString();
      EXPECT_EQ(v["ErrorMsg"], PageMessage(tarnwick::kErrNotUtf8)) << c.name;
    } else {
      EXPECT_EQ(v["resultCode"], "8090") << c.name << v.toStyledString();
    }
  }
  const std::string part = PercentEncode(tarnwick::CBase64().EncodeString(
      "{\"method\":\"SOF_HashString\",\"param\":{\"data\":\"\xed\xa0\x80\"}}"));
  Json::Value g = Jsonp(HttpExchange(ports_.http, {GetPart("utf", 0, 1, part)}));
  EXPECT_EQ(g["ErrorCode"], 8090) << g.toStyledString();
  // Valid text of every width goes through (the base64 action answers without a control); the
  // four-byte width, which GBK lacks, is the next test's.
  Json::Value ok = Plain(HttpExchange(
      ports_.http,
      {PostRequest("/netonex",
                   "{\"action\":\"base64Encode\",\"data\":\"a\xc3\xa9\xe4\xb8\xad\"}")}));
  // (What the agent encodes is the text in its code page.)
  EXPECT_EQ(ok["base64"], tarnwick::CBase64().EncodeString(AnsiBytes("a\xc3\xa9\xe4\xb8\xad")));
}

// A character the agent's code page lacks would reach the control as "?": what it signed or
// hashed would not be the page's text. Such a text is refused on both roads, whether sent as it
// is or as an escape; in a UTF-8 code page it is served, and an escaped character the code page
// holds is converted like any other.
TEST_F(AgentHostile, TextTheCodePageCannotHoldIsRefusedNotSignedAsQuestionMarks) {
  const bool utf8 = tarnwick::AnsiIsUtf8();
  struct Case {
    const char* name;
    std::string json;   // as it stands in the request
    std::string bytes;  // the UTF-8 text it stands for
  };
  const Case cases[] = {
      {"emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"no-break space", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"combining mark", "e\xcc\x81", "e\xcc\x81"},
      {"emoji by escape", "\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"no-break space by escape", "a\\u00a0z", "a\xc2\xa0z"},
      {"a literal question mark beside it", "?\xc2\xa0", "?\xc2\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value action = Plain(HttpExchange(
        ports_.http,
        {PostRequest("/netonex", "{\"action\":\"base64Encode\",\"data\":\"" + c.json + "\"}")}));
    const std::string hash = "{\"method\":\"SOF_HashString\",\"param\":{\"data\":\"" + c.json +
                             "\",\"alg\":\"SHA256\"}}";
    const Json::Value method = Plain(HttpExchange(ports_.http, {PostRequest("/quenlida", hash)}));
    const Json::Value get = Jsonp(HttpExchange(
        ports_.http, {GetPart(std::string("cp") + std::to_string(&c - cases), 0, 1,
                              PercentEncode(tarnwick::CBase64().EncodeString(hash)))}));
    if (utf8) {
      EXPECT_EQ(action["base64"], tarnwick::CBase64().EncodeString(c.bytes))
          << action.toStyledString();
      EXPECT_NE(method["ErrorCode"], 8090) << method.toStyledString();
      EXPECT_NE(get["ErrorCode"], 8090) << get.toStyledString();
    } else {
      EXPECT_EQ(action["resultCode"], "8090") << action.toStyledString();
      EXPECT_EQ(method["ErrorCode"], 8090) << method.toStyledString();
      EXPECT_EQ(method["ErrorMsg"], PageMessage(tarnwick::kErrNotUtf8));
      EXPECT_EQ(get["ErrorCode"], 8090) << get.toStyledString();
    }
  }
  // Characters the code page holds, escaped, are the same text as when sent as they are.
  const std::string chinese = "\xe4\xb8\xad\xe6\x96\x87";
  for (const std::string& data : {std::string("\\u4e2d\\u6587"), chinese}) {
    const Json::Value v = Plain(HttpExchange(
        ports_.http,
        {PostRequest("/netonex", "{\"action\":\"base64Encode\",\"data\":\"" + data + "\"}")}));
    EXPECT_EQ(v["base64"], tarnwick::CBase64().EncodeString(AnsiBytes(chinese))) << data;
  }
}

// A request that two readers could read two ways (a second JSON value after the first, two body
// lengths) is refused, so that no filter in front of the agent is shown one request while the
// agent carries out another.
TEST_F(AgentHostile, ARequestThatReadsTwoWaysIsRefused) {
  const std::string version = "{\"method\":\"SOF_GetVersion\"}";
  const std::string hash =
      "{\"method\":\"SOF_HashString\",\"param\":{\"data\":\"abc\",\"alg\":\"SHA256\"}}";
  struct Case {
    const char* name;
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      {"second value", version + hash, false},
      {"word after the value", version + " x", false},
      {"closing brace too many", version + "}", false},
      {"blanks and a line end after the value", version + " \r\n\t", true},
      {"comment after the value", version + " // the page's note", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value q = Plain(HttpExchange(ports_.http, {PostRequest("/quenlida", c.body)}));
    EXPECT_EQ(q["ErrorCode"], c.accepted ? 0 : 8001) << q.toStyledString();
    const Json::Value g = Jsonp(HttpExchange(
        ports_.http, {GetPart("two" + std::to_string(&c - cases), 0, 1,
                              PercentEncode(tarnwick::CBase64().EncodeString(c.body)))}));
    EXPECT_EQ(g["ErrorCode"], c.accepted ? 0 : 8001) << g.toStyledString();
  }
  Json::Value n = Plain(HttpExchange(ports_.http, {PostRequest("/netonex", kVersionBody + "{}")}));
  EXPECT_EQ(n["resultCode"], "8001") << n.toStyledString();

  // Content-Length twice: the same number is one length, two numbers are refused by HTTP's own
  // answer and the connection closes.
  auto twice = [&](const std::string& request, const std::string& first,
                   const std::string& second) {
    return request + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + first +
           "\r\ncontent-length: " + second + "\r\n\r\n";
  };
  const std::string length = std::to_string(version.size());
  std::string raw = HttpExchange(ports_.http, {twice("POST /quenlida", length, length) + version});
  EXPECT_EQ(Plain(raw)["ErrorCode"], 0) << raw;
  for (const std::string& second : {std::string("5"), std::string("0"), std::string("x")}) {
    SCOPED_TRACE(second);
    raw = HttpExchange(ports_.http, {twice("POST /quenlida", length, second) + version});
    EXPECT_EQ(raw.rfind("HTTP/1.1 400 ", 0), 0u) << raw;
    EXPECT_EQ(raw.find("ErrorCode"), std::string::npos) << raw;
    raw = HttpExchange(ports_.http, {twice("POST /netonex", second, length) + version});
    EXPECT_EQ(raw.rfind("HTTP/1.1 400 ", 0), 0u) << raw;
  }
  const std::string get =
      GetPart("len", 0, 1, PercentEncode(tarnwick::CBase64().EncodeString(version)));
  raw = HttpExchange(ports_.http, {twice(get.substr(0, get.find(" HTTP/1.1")), "0", "4") + "abcd"});
  EXPECT_EQ(raw.rfind("HTTP/1.1 400 ", 0), 0u) << raw;
  ASSERT_TRUE(Alive());
}

// A decoding answers a text: bytes that are none are refused, never answered as replacement
// characters with success.
TEST_F(AgentHostile, Base64ThatDecodesToNoTextIsRefused) {
  const bool utf8 = tarnwick::AnsiIsUtf8();
  auto b64 = [](const std::string& bytes) { return tarnwick::CBase64().EncodeString(bytes); };
  // Whether the bytes are a text: kEither where a code page of two-byte characters reads them as
  // some text of its own; then a success must give back exactly those bytes.
  enum Text { kNo, kYes, kEither };
  struct Case {
    const char* name;
    std::string bytes;
    Text ansiText;  // a text of the agent's code page as it stands
    bool utf8Text;  // UTF-8 that the agent's code page holds
  };
  const Case cases[] = {
      {"ASCII", "abc", kYes, true},
      {"Chinese in UTF-8", "\xe4\xb8\xad\xe6\x96\x87", utf8 ? kYes : kEither, true},
      {"Chinese in the code page", AnsiBytes("\xe4\xb8\xad\xe6\x96\x87"), kYes, utf8},
      {"bytes of no text", "\xff\xfe\x80", kNo, false},
      {"cut character", "ab\xe4\xb8", utf8 ? kNo : kEither, false},
      {"zero byte inside", std::string("ab\0cd", 5), kNo, false},
      {"emoji in UTF-8", "\xf0\x9f\x98\x80", utf8 ? kYes : kEither, utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value plain = Plain(
        HttpExchange(ports_.http, {PostRequest("/quenlida",
                                               "{\"method\":\"SOF_Base64DecodeString\",\"param\":{"
                                               "\"data\":\"" +
                                                   b64(c.bytes) + "\"}}")}));
    const Json::Value fromUtf8 = Plain(HttpExchange(
        ports_.http, {PostRequest("/quenlida",
                                  "{\"method\":\"SOF_Base64DecodeUtf8String\",\"param\":{"
                                  "\"data\":\"" +
                                      b64(c.bytes) + "\"}}")}));
    const Json::Value action = Plain(HttpExchange(
        ports_.http, {PostRequest("/netonex", "{\"action\":\"base64Decode\",\"data\":\"" +
                                                  b64(c.bytes) + "\"}")}));
    const bool plainOk = plain["ErrorCode"] == 0;
    const bool actionOk = action["resultCode"] == 0;
    if (c.ansiText != kEither) {
      EXPECT_EQ(plainOk, c.ansiText == kYes) << plain.toStyledString();
      EXPECT_EQ(actionOk, c.ansiText == kYes) << action.toStyledString();
    }
    if (plainOk) {
      EXPECT_EQ(AnsiBytes(plain["Result"]["decodeData"].asString()), c.bytes);
    } else {
      EXPECT_EQ(plain["ErrorCode"], 8090) << plain.toStyledString();
      EXPECT_EQ(plain["ErrorMsg"], PageMessage(tarnwick::kErrNotUtf8));
    }
    if (actionOk) {
      EXPECT_EQ(AnsiBytes(action["base64Decode"].asString()), c.bytes);
    } else {
      EXPECT_EQ(action["resultCode"], 8090) << action.toStyledString();
      EXPECT_EQ(action["errorString"], PageMessage(tarnwick::kErrNotUtf8));
    }
    if (c.utf8Text) {
      EXPECT_EQ(fromUtf8["ErrorCode"], 0) << fromUtf8.toStyledString();
      EXPECT_EQ(fromUtf8["Result"]["decodeData"], c.bytes);
    } else {
      EXPECT_EQ(fromUtf8["ErrorCode"], 8090) << fromUtf8.toStyledString();
    }
  }
}

TEST_F(AgentHostile, AValueWithLineEndsCannotForgeALogRecord) {
  const std::string forged = "[1] 2024/1/1 0:0:0 0 Function:CLog::Write | FORGED";
  Json::Value request(Json::objectValue);
  request["method"] = "SOF_HashString";
  request["param"]["data"] = "abc";
  request["param"]["alg"] = "SHA256\r\n" + forged;
  HttpExchange(ports_.http, {PostRequest("/quenlida", tarnwick::StyledJson(request))});
  const std::string log = agent_->LogTextWith("SHA256\\r\\n" + forged);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.find("SHA256\\r\\n" + forged), std::string::npos) << "the value, escaped";
  EXPECT_EQ(log.find("\r\n" + forged), std::string::npos) << "no record of the page's making";
}

TEST_F(AgentHostile, SlowAndIdleConnectionsLeaveRoomForPages) {
  // Slow senders: a header byte a second, each on its own connection.
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    int fd = ConnectTo(ports_.http);
    ASSERT_GE(fd, 0);
    ::send(fd, "POST /netonex HTTP/1.1\r\n", 24, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (int fd : slow) ::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 10 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const Clock::time_point slowStart = Clock::now();
  // Connections that never send; last parts of messages whose earlier parts never come.
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) idle.push_back(ConnectTo(ports_.http));
  std::vector<int> lastParts;
  for (int i = 0; i < 200; ++i) {
    int fd = ConnectTo(ports_.http);
    std::string r = GetPart("orphan" + std::to_string(i), 1, 2, "QUJD");
    ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
    lastParts.push_back(fd);
  }
  Timing during = TimeVersion(ports_.http, 30);
  Report("100 slow senders, 500 idle connections, 200 waiting last parts", during);
  EXPECT_EQ(during.wrong, 0);
  EXPECT_LT(during.Max(), 3000);

  // The last parts are answered when their wait is over: incomplete.
  int incomplete = 0;
  for (int fd : lastParts) {
    timeval tv{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<size_t>(n));
    if (Jsonp(raw)["ErrorCode"] == 8014) ++incomplete;
    ::close(fd);
  }
  EXPECT_EQ(incomplete, 200);

  // The slow senders lose their connection once their header time is over.
  while (Clock::now() - slowStart < std::chrono::seconds(20) &&
         std::any_of(slow.begin(), slow.end(), [](int fd) { return !ClosedByPeer(fd); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double slowClosedS = std::chrono::duration<double>(Clock::now() - slowStart).count();
  std::printf("[figure] slow senders all cut off after %.1f s\n", slowClosedS);
  EXPECT_TRUE(std::all_of(slow.begin(), slow.end(), ClosedByPeer));
  EXPECT_GE(slowClosedS, 9.0);
  stop = true;
  trickle.join();
  for (int fd : slow) ::close(fd);

  // Past the bound of open connections the oldest idle ones make room; pages are still served.
  for (int i = 0; i < 1500; ++i) idle.push_back(ConnectTo(ports_.http));
  Timing crowded = TimeVersion(ports_.http, 30);
  Report("2000 idle connections", crowded);
  EXPECT_EQ(crowded.wrong, 0);
  EXPECT_LT(crowded.Max(), 3000);
  std::size_t cut = 0;
  for (int fd : idle) {
    if (fd >= 0 && ClosedByPeer(fd)) ++cut;
  }
  std::printf("[figure] %zu of %zu idle connections closed for newer ones\n", cut, idle.size());
  EXPECT_GE(cut, idle.size() - 1024);
  for (int fd : idle) {
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(Alive());
}

// A page that asks for a big answer and never reads it may hold a worker only for the write's
// time bound; the worker then gives the answer up and serves others.
TEST_F(AgentHostile, AnAnswerThatIsNeverReadIsGivenUpInTime) {
  const std::string data(4u << 20, 'a');
  const std::string body =
      "{\"method\":\"SOF_Base64EncodeString\",\"param\":{\"data\":\"" + data + "\"}}";
  const std::size_t logBefore = agent_->LogText().size();
  const int fd = ConnectTo(ports_.http);
  ASSERT_GE(fd, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string request = PostRequest("/quenlida", body);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
  // The worker's failed write is what the log records; it is waited for, not slept on.
  const Clock::time_point start = Clock::now();
  bool givenUp = false;
  while (!givenUp && Clock::now() - start < std::chrono::seconds(120)) {
    const std::string log = agent_->LogText();
    givenUp = log.find("Socket Send ERROR!!!", logBefore) != std::string::npos;
    if (!givenUp) ::poll(nullptr, 0, 100);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("[figure] an answer never read given up after %.1f s\n", seconds);
  EXPECT_TRUE(givenUp) << "the worker still writes after " << seconds << " s";
  // What the peer then reads is cut short: the agent did not wait for it.
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_LT(got.size(), data.size());
  Timing t = TimeVersion(ports_.http, 10);
  Report("after an answer that was never read", t);
  EXPECT_EQ(t.wrong, 0);
}

namespace {

std::size_t Occurrences(const std::string& text, const std::string& what, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what, from); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

}  // namespace

// A request may be served in the thread of the event loop that read it; pages that keep more
// servers writing than the agent has event loops still leave one free to take the next page.
// The held answers are read a little at a time: their writes go on making progress, so none is
// given up while the others, each of several MiB to encode, are still on their way to theirs on
// a loaded machine.
TEST_F(AgentHostile, AnswersNeverReadOnEveryLoopKeepNoPageWaiting) {
  constexpr int kHeld = 9;  // more than the listener's event loops (at most 8)
  const std::string data(4u << 20, 'a');
  const std::string request = PostRequest(
      "/quenlida", "{\"method\":\"SOF_Base64EncodeString\",\"param\":{\"data\":\"" + data + "\"}}");
  const std::size_t logBefore = agent_->LogText().size();
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) {
    const int fd = ConnectTo(ports_.http);
    ASSERT_GE(fd, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += static_cast<std::size_t>(n);
    }
    held.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char some[4096];
    while (!stop) {
      for (int fd : held) ::recv(fd, some, sizeof some, MSG_DONTWAIT);
      ::poll(nullptr, 0, 100);
    }
  });
  // Every one of them is being written. Encoding them all takes the agent a while on a loaded
  // machine; the bound is for an agent that never gets there.
  const Clock::time_point start = Clock::now();
  std::size_t writing = 0;
  while (writing < kHeld &&
         Clock::now() - start < std::chrono::seconds(2 * kHeld * kAnswerWaitSeconds)) {
    writing = Occurrences(agent_->LogText(),
                          "Function:CParseRequest::SendResponse | SendResponse: ", logBefore);
    if (writing < kHeld) ::poll(nullptr, 0, 20);
  }
  Timing t;
  if (writing == std::size_t(kHeld)) t = TimeVersion(ports_.http, 5);
  const std::size_t givenUp = Occurrences(agent_->LogText(), "Socket Send ERROR!!!", logBefore);
  stop = true;
  reader.join();
  for (int fd : held) ::close(fd);
  ASSERT_EQ(writing, std::size_t(kHeld));
  Report("while answers are never read on every loop", t);
  // Answered while those are still held: none of them was given up meanwhile.
  EXPECT_EQ(t.wrong, 0);
  EXPECT_EQ(givenUp, 0u);
}

TEST_F(AgentHostile, AHandshakeSentByteByByteIsCutOffAndOthersAreServed) {
  // The first bytes of a TLS ClientHello record, then one more byte a second.
  const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
  std::vector<int> slow;
  for (int i = 0; i < 50; ++i) {
    int fd = ConnectTo(ports_.ssl);
    ASSERT_GE(fd, 0);
    ::send(fd, hello, 5, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  const Clock::time_point start = Clock::now();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    std::size_t next = 5;
    while (!stop) {
      for (int fd : slow) ::send(fd, hello + (next % sizeof hello), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++next;
      for (int i = 0; i < 10 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const std::string file =
      agent_->machine().writeFile(agent_->machine().scratch() + "/version.json", kVersionBody);
  Timing t;
  for (int i = 0; i < 10; ++i) {
    const Clock::time_point s = Clock::now();
    Json::Value v;
    tarnwick::ParseJsonText(Https("/netonex", file), &v);
    t.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    if (v["version"] != "1.0.18.1") ++t.wrong;
  }
  Report("50 handshakes sent a byte a second (HTTPS, curl, new connection each)", t);
  EXPECT_EQ(t.wrong, 0);
  EXPECT_LT(t.Max(), 5000);
  while (Clock::now() - start < std::chrono::seconds(20) &&
         std::any_of(slow.begin(), slow.end(), [](int fd) { return !ClosedByPeer(fd); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double closedS = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("[figure] trickled handshakes all cut off after %.1f s\n", closedS);
  EXPECT_TRUE(std::all_of(slow.begin(), slow.end(), ClosedByPeer));
  EXPECT_LT(closedS, 16.0);
  stop = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
}

TEST_F(AgentHostile, StoredGetPartsAreBoundedAndTheirMemoryGoesBack) {
  const long before = RssKb(agent_->pid());
  const std::string big(10u * 1000u * 1000u, 'A');
  // 64 MiB hold six of them. A kept message leaves the store by itself once its first part is
  // older than the store's age bound, so each answer is judged by what the store must hold when
  // its part arrives: the kept messages that are surely younger than the bound then (sent at most
  // that long before the answer came) and those that may be (answered at most that long before
  // the request was sent). However slow the agent is, a part finds room when fewer than six may
  // be held, and is refused when six surely are.
  constexpr int kRoom = 6;
  constexpr int kMessages = 12;
  const auto maxAge = std::chrono::seconds(60);
  struct Kept {
    Clock::time_point sent, answered;
  };
  std::vector<Kept> kept;
  int full = 0, certainRefusals = 0;
  long peak = before;
  const Clock::time_point begun = Clock::now();
  for (int i = 0; i < kMessages; ++i) {
    SCOPED_TRACE(i);
    const Clock::time_point sent = Clock::now();
    Json::Value v =
        Jsonp(HttpExchange(ports_.http, {GetPart("big" + std::to_string(i), 0, 2, big)}));
    const Clock::time_point answered = Clock::now();
    const auto surely = std::count_if(kept.begin(), kept.end(),
                                      [&](const Kept& k) { return answered - k.sent <= maxAge; });
    const auto maybe = std::count_if(kept.begin(), kept.end(),
                                     [&](const Kept& k) { return sent - k.answered <= maxAge; });
    if (v["Status"] == 2) {
      EXPECT_LT(surely, kRoom) << "kept although the store surely held " << surely;
      kept.push_back({sent, answered});
    } else {
      EXPECT_EQ(v["ErrorCode"], 8092) << v.toStyledString();
      EXPECT_EQ(v["ErrorMsg"], PageMessage(tarnwick::kErrPartStoreFull));
      EXPECT_GE(maybe, kRoom) << "refused although the store held at most " << maybe;
      ++full;
      if (surely >= kRoom) ++certainRefusals;
    }
    peak = std::max(peak, RssKb(agent_->pid()));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  std::printf(
      "[figure] %d parts of 10 MB in %.1f s: %zu kept, %d refused; RSS %ld MB before, "
      "peak %ld MB\n",
      kMessages, seconds, kept.size(), full, before / 1024, peak / 1024);
  ASSERT_GE(kept.size(), std::size_t(kRoom));
  // The bound was met at least once: a part refused while six surely were held.
  EXPECT_GE(certainRefusals, 1);
  if (kRssIsTheAgents) {
    EXPECT_LT(peak - before, 200 * 1024);
  }

  // One message may not pass the bound of one request either.
  Json::Value first = Jsonp(HttpExchange(ports_.http, {GetPart("huge", 0, 3, big)}));
  EXPECT_TRUE(first["Status"] == 2 || first["ErrorCode"] == 8092) << first.toStyledString();

  // The kept messages completed: the store is empty and its memory goes back.
  for (int i = 0; i < kMessages; ++i) {
    HttpExchange(ports_.http, {GetPart("big" + std::to_string(i), 1, 2, "QQ")});
  }
  long after = RssKb(agent_->pid());
  for (int i = 0; i < 50 && kRssIsTheAgents && after - before > 48 * 1024; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = RssKb(agent_->pid());
  }
  std::printf("[figure] after the messages were taken: RSS %ld MB\n", after / 1024);
  if (kRssIsTheAgents) {
    EXPECT_LT(after - before, 48 * 1024);
  }
  Timing t = TimeVersion(ports_.http, 10);
  EXPECT_EQ(t.wrong, 0);
}

// One page that fills the part store closes that road for itself only: another page's message
// still goes through, with room made from the filler's oldest incomplete message.
TEST_F(AgentHostile, APageThatFillsThePartStoreLeavesRoomForOtherPages) {
  auto from = [](const std::string& header, const std::string& request) {
    const std::size_t lineEnd = request.find("\r\n") + 2;
    return request.substr(0, lineEnd) + header + "\r\n" + request.substr(lineEnd);
  };
  const std::string filler = "Origin: https://filler.example";
  // Parts of 2 MB fill the store to within less than one of them.
  const std::string big(2u * 1000u * 1000u, 'A');
  int kept = 0;
  bool full = false;
  for (int i = 0; i < 60 && !full; ++i) {
    const Json::Value v = Jsonp(
        HttpExchange(ports_.http, {from(filler, GetPart("fill" + std::to_string(i), 0, 2, big))}));
    if (v["Status"] == 2) {
      ++kept;
    } else {
      EXPECT_EQ(v["ErrorCode"], 8092) << v.toStyledString();
      full = true;
    }
  }
  ASSERT_TRUE(full) << kept << " parts of 2 MB kept";

  // The authority's page, named by its Referer as a script element's request is; each of its
  // parts is larger than what is left.
  const std::string page = "Referer: https://ca.example/sign/index.html?x=1";
  const std::string text = PercentEncode(
      tarnwick::CBase64().EncodeString("{\"method\":\"SOF_GetVersion\",\"param\":{\"pad\":\"" +
                                       std::string(6u << 20, 'p') + "\"}}"));
  const std::size_t third = text.size() / 3;
  const std::string pieces[] = {text.substr(0, third), text.substr(third, third),
                                text.substr(2 * third)};
  for (int sort = 0; sort < 2; ++sort) {
    const Json::Value v =
        Jsonp(HttpExchange(ports_.http, {from(page, GetPart("page", sort, 3, pieces[sort]))}));
    EXPECT_EQ(v["Status"], 2) << sort << v.toStyledString();
  }
  const Json::Value answer =
      Jsonp(HttpExchange(ports_.http, {from(page, GetPart("page", 2, 3, pieces[2]))}, 0, 60));
  EXPECT_EQ(answer["ErrorCode"], 0) << answer.toStyledString();
  EXPECT_EQ(answer["Status"], 1) << answer.toStyledString();

  // The filler lost its oldest messages, and only as many as the page needed: the others are
  // still there to finish (which leaves the store empty for what comes next). Their last parts
  // go at once, as a page would send them.
  std::vector<Json::Value> ends(kept);
  std::vector<std::thread> senders;
  for (int i = 0; i < kept; ++i) {
    senders.emplace_back([&, i] {
      ends[i] = Jsonp(HttpExchange(
          ports_.http, {from(filler, GetPart("fill" + std::to_string(i), 1, 2, "QQ"))}, 0, 60));
    });
  }
  for (std::thread& t : senders) t.join();
  int lost = 0;
  while (lost < kept && ends[lost]["ErrorCode"] == 8014) ++lost;
  for (int i = lost; i < kept; ++i) {
    EXPECT_TRUE(ends[i]["ErrorCode"].isInt() && ends[i]["ErrorCode"] != 8014)
        << i << ends[i].toStyledString();
  }
  std::printf("[figure] %d of the filler's %d messages made room for the page's\n", lost, kept);
  EXPECT_GE(lost, 1);
  EXPECT_LE(lost, 8);
  ASSERT_TRUE(Alive());
}

TEST_F(AgentHostile, PartsOfOneMessagePastTheRequestBoundAreRefused) {
  const std::string big(9u * 1000u * 1000u, 'B');
  Json::Value a = Jsonp(HttpExchange(ports_.http, {GetPart("twice", 0, 3, big)}));
  ASSERT_EQ(a["Status"], 2) << a.toStyledString();
  Json::Value b = Jsonp(HttpExchange(ports_.http, {GetPart("twice", 1, 3, big)}));
  EXPECT_EQ(b["ErrorCode"], 8091) << b.toStyledString();
  EXPECT_EQ(b["ErrorMsg"], PageMessage(tarnwick::kErrMessageTooLarge));
  // Its last part finds it incomplete; the store lets it go.
  Json::Value c = Jsonp(HttpExchange(ports_.http, {GetPart("twice", 2, 3, "QQ")}));
  EXPECT_EQ(c["ErrorCode"], 8014) << c.toStyledString();
}

TEST_F(AgentHostile, FileMethodsOfAPageReadAndOverwriteNoFileOfTheUser) {
  // Files of the user that no dialog ever granted: what a page would read or overwrite.
  const std::string home = agent_->machine().scratch() + "/home";
  const std::string secret = agent_->machine().writeFile(home + "/secret.txt", "the user's text");
  const std::string profile = agent_->machine().writeFile(home + "/.profile", "keep me");
  const std::string key = "0123456789abcdeffedcba9876543210";
  auto object = [](std::initializer_list<std::pair<const char*, std::string>> members) {
    Json::Value v(Json::objectValue);
    for (const auto& m : members) v[m.first] = m.second;
    return v;
  };
  const struct {
    const char* method;
    Json::Value param;
  } methods[] = {
      {"SOF_HashFile", object({{"srcFile", secret}})},
      {"SOF_HashFile", object({{"srcFile", home + "/../home/secret.txt"}})},
      {"SOF_HashFile", object({{"srcFile", "secret.txt"}})},
      {"SOF_EncryptFile", object({{"srcFile", secret}, {"dstFile", profile}, {"key", key}})},
      {"SOF_EncryptFile", object({{"srcFile", secret}, {"dstFile", home + "/new"}, {"key", key}})},
      {"SOF_DecryptFile", object({{"srcFile", profile}, {"dstFile", secret}, {"key", key}})},
      {"SOF_Pkcs1File", object({{"srcFile", secret}})},
      {"SOF_Pkcs1FileVerify", object({{"srcFile", secret}, {"signData", "c2ln"}})},
      {"SOF_EnvSealFile", object({{"srcFile", secret}, {"dstFile", home + "/out.env"}})},
      {"SOF_EnvOpenFile", object({{"srcFile", profile}, {"dstFile", secret}})},
      {"SOF_ExtSealFile", object({{"srcFile", secret}, {"dstFile", profile}})},
      {"SOF_ExtOpenFile", object({{"srcFile", profile}, {"dstFile", home + "/out.txt"}})},
  };
  const struct {
    const char* action;
    Json::Value members;
  } actions[] = {
      {"pkcs1File", object({{"filePath", secret}})},
      {"pkcs1FileVerify", object({{"filePath", secret}, {"signature", "c2ln"}})},
      {"envSealFile", object({{"srcFile", secret}, {"dstFile", home + "/out.env"}})},
      {"envOpenFile", object({{"srcFile", profile}, {"dstFile", secret}})},
      {"sm4EncFile", object({{"srcFile", secret}, {"dstFile", profile}})},
      {"sm4DecFile", object({{"srcFile", profile}, {"dstFile", secret}, {"key", key}})},
  };
  auto request = [](const char* method, const Json::Value& param) {
    Json::Value r(Json::objectValue);
    r["method"] = method;
    r["param"] = param;
    return tarnwick::StyledJson(r);
  };
  auto action = [](const char* name, const Json::Value& members) {
    Json::Value r = members;
    r["action"] = name;
    return tarnwick::StyledJson(r);
  };

  int refused = 0, asked = 0;
  for (const auto& m : methods) {
    SCOPED_TRACE(request(m.method, m.param));
    ++asked;
    Json::Value v =
        Plain(HttpExchange(ports_.http, {PostRequest("/quenlida", request(m.method, m.param))}));
    if (v["ErrorCode"] == 8070) ++refused;
    EXPECT_EQ(v["ErrorCode"], 8070) << v.toStyledString();
    // The GET road of the same request.
    ++asked;
    const std::string part =
        PercentEncode(tarnwick::CBase64().EncodeString(request(m.method, m.param)));
    Json::Value g = Jsonp(HttpExchange(ports_.http, {GetPart("file", 0, 1, part)}));
    if (g["ErrorCode"] == 8070) ++refused;
    EXPECT_EQ(g["ErrorCode"], 8070) << g.toStyledString();
  }
  for (const auto& a : actions) {
    SCOPED_TRACE(action(a.action, a.members));
    ++asked;
    Json::Value v =
        Plain(HttpExchange(ports_.http, {PostRequest("/netonex", action(a.action, a.members))}));
    if (v["resultCode"].asString() == "8070") ++refused;
    EXPECT_EQ(v["resultCode"].asString(), "8070") << v.toStyledString();
  }

  // The same requests over and over on connections of their own while a page is served.
  std::atomic<bool> stop{false};
  std::atomic<int> flood{0};
  std::vector<std::thread> pages;
  for (int i = 0; i < 4; ++i) {
    pages.emplace_back([&, i] {
      for (std::size_t n = i; !stop; ++n) {
        const auto& m = methods[n % (sizeof methods / sizeof methods[0])];
        HttpExchange(ports_.http, {PostRequest("/quenlida", request(m.method, m.param))});
        ++flood;
      }
    });
  }
  Timing t = TimeVersion(ports_.http, 30);
  stop = true;
  for (std::thread& p : pages) p.join();
  Report("4 pages asking for the user's files", t);
  std::printf("[figure] %d of %d file requests refused with 8070; %d more during the timing\n",
              refused, asked, flood.load());
  EXPECT_EQ(t.wrong, 0);
  EXPECT_LT(t.Max(), 3000);

  EXPECT_EQ(platform::testing::TempMachine::readFile(secret), "the user's text");
  EXPECT_EQ(platform::testing::TempMachine::readFile(profile), "keep me");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(home)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2u) << "no file was made beside them";
  EXPECT_TRUE(Alive());
}

// A FIFO in a folder the user granted: its open would wait for a writer that never comes and hold
// a worker for good. It is refused at once on both roads, and the files beside it are served.
TEST_F(AgentHostile, AFifoInAGrantedFolderIsRefusedWithoutHoldingAWorker) {
  const std::string folder = agent_->machine().scratch() + "/granted";
  const std::string file = agent_->machine().writeFile(folder + "/plain.txt", "text");
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  agent_->WriteConfig(ports_, "[FILE]\r\nTRUSTEDDIRS=" + folder + "\r\n");
  auto hash = [](const std::string& path) {
    Json::Value r(Json::objectValue);
    r["method"] = "SOF_HashFile";
    r["param"]["srcFile"] = path;
    return tarnwick::StyledJson(r);
  };
  auto sign = [](const std::string& path) {
    Json::Value r(Json::objectValue);
    r["action"] = "pkcs1File";
    r["filePath"] = path;
    return tarnwick::StyledJson(r);
  };
  // More requests than the agent has workers: one held worker each would leave none for a page.
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    Json::Value v = Plain(HttpExchange(ports_.http, {PostRequest("/quenlida", hash(fifo))}));
    EXPECT_EQ(v["ErrorCode"], 8070) << v.toStyledString();
    Json::Value g = Jsonp(HttpExchange(
        ports_.http, {GetPart("fifo" + std::to_string(i), 0, 1,
                              PercentEncode(tarnwick::CBase64().EncodeString(hash(fifo))))}));
    EXPECT_EQ(g["ErrorCode"], 8070) << g.toStyledString();
    Json::Value n = Plain(HttpExchange(ports_.http, {PostRequest("/netonex", sign(fifo))}));
    EXPECT_EQ(n["resultCode"].asString(), "8070") << n.toStyledString();
  }
  Json::Value ok = Plain(HttpExchange(ports_.http, {PostRequest("/quenlida", hash(file))}));
  agent_->WriteConfig(ports_);
  EXPECT_EQ(ok["ErrorCode"], 0) << ok.toStyledString();
  Timing t = TimeVersion(ports_.http, 5);
  EXPECT_EQ(t.wrong, 0);
}

TEST(AgentLogFolder, StaysWithinItsBoundAndFollowsARemovedFolder) {
  AgentInstall agent;
  Ports ports = agent.PickPorts();
  agent.WriteConfig(ports, "[LOG_CFG]\r\nLOGFLAG=1\r\nLOGMAXSIZE=1\r\n");
  const std::string log = agent.LogPath();
  const std::string folder = log.substr(0, log.rfind('/'));
  std::filesystem::create_directories(folder);
  const std::string oldDay = folder + "/httpServer_2001-01-01.log";
  const std::string newerDay = folder + "/httpServer_2001-01-02.log";
  agent.machine().writeFile(oldDay, std::string(700 << 10, 'o'));
  agent.machine().writeFile(newerDay, std::string(200 << 10, 'n'));
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
  for (int i = 0; i < 600; ++i) HttpExchange(ports.http, {PostRequest("/netonex", kVersionBody)});
  EXPECT_FALSE(std::filesystem::exists(oldDay)) << "the oldest day goes first";
  std::uintmax_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) total += e.file_size();
  std::printf("[figure] log folder after 600 requests with a 1 MB bound: %ju bytes\n", total);
  EXPECT_LE(total, (1u << 20) + (64u << 10));

  // A user clears the logs while the agent runs: the next records go to a new file.
  std::filesystem::remove_all(folder);
  HttpExchange(ports.http, {PostRequest("/netonex", kVersionBody)});
  const std::string text = agent.LogTextWith("onaccept deal success!");
  EXPECT_NE(text.find("reciver httpRequest:"), std::string::npos) << text;
  EXPECT_NE(text.find("onaccept deal success!"), std::string::npos) << text;
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
