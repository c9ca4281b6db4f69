// The running agent's one memory budget for requests: past it a new large request is refused
// with 8092 and the oldest large request still being read (for a while) is closed, whose room
// then serves the next one; small requests are served throughout.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "agent_install.h"
#include "support/json_util.h"

namespace {

using namespace agenttest;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBody = 10 * 1000 * 1000;

std::string LargeHeader(std::size_t bodyBytes) {
  return "POST /quenlida HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
         "text/plain\r\nContent-Length: " +
         std::to_string(bodyBytes) + "\r\n\r\n";
}

// True when the agent ends the connection without a byte of answer within `ms`.
bool ClosedUnanswered(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char buffer[4096];
  return ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
}

int Code(const std::string& raw) {
  const HttpAnswer a = SplitAnswer(raw);
  Json::Value v;
  if (!a.ok || !tarnwick::ParseJsonText(a.body, &v)) return -1;
  return v["ErrorCode"].asInt();
}

}  // namespace

TEST(AgentMemory, PastTheBudgetANewLargeRequestIsRefusedAndTheOldestIncompleteOneClosed) {
  AgentInstall agent;
  const Ports ports = agent.PickPorts();
  // The smallest budget there is: one request of the largest size.
  agent.WriteConfig(ports, "REQUESTMEMORY=1\r\n");
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));

  // The oldest: a large request that has sent its header block and a part of its body.
  const int oldest = ConnectTo(ports.http);
  ASSERT_GE(oldest, 0);
  const std::string head = LargeHeader(kBody) + std::string(1000 * 1000, ' ');
  ASSERT_EQ(::send(oldest, head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  ASSERT_TRUE(AgentHasRead(oldest, ports.http));

  // A second large one does not fit beside it: refused at once, before its body is sent. Once
  // the first has been on its way for a while without coming whole, a refusal closes it too.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2 * kAnswerWaitSeconds);
  bool closed = false;
  while (!closed && Clock::now() < deadline) {
    ASSERT_EQ(Code(HttpExchange(ports.http, {LargeHeader(kBody)})), 8092);
    closed = ClosedUnanswered(oldest, 100);
  }
  EXPECT_TRUE(closed);
  ::close(oldest);

  // Its room now serves a whole large request, and a small one is served as ever.
  const std::string data(kBody - 100, 'a');
  Json::Value param;
  param["data"] = data;
  // Megabytes of Base64 take a while on a loaded machine: the answer is waited for long.
  const Json::Value encoded = CallMethod(ports.http, "SOF_Base64EncodeString", param, 120);
  EXPECT_EQ(encoded["ErrorCode"], 0);
  EXPECT_EQ(encoded["Result"]["encodeData"].asString().size(), (data.size() + 2) / 3 * 4);
  EXPECT_EQ(
      Code(HttpExchange(ports.http, {PostRequest("/quenlida", "{\"method\":\"SOF_GetVersion\"}")})),
      0);

  EXPECT_EQ(agent.Stop(), 0);
  const std::string log = agent.LogText();
  EXPECT_NE(log.find("requestMemory=16 MiB"), std::string::npos) << log;
  EXPECT_NE(log.find("closed to make room for others"), std::string::npos) << log;
  EXPECT_NE(log.find("refused: the agent holds"), std::string::npos) << log;
}
