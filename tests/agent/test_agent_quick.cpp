// The running agent serves quick requests (the version, Base64 and digests of short texts, the
// parts of a GET message before its last) in the event loop that read them, and hands every
// other request to a worker: a request whose answer the peer does not take holds up none of the
// quick ones.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "agent_install.h"
#include "support/json_util.h"

namespace {

using namespace agenttest;

Json::Value Body(const std::string& raw) {
  const HttpAnswer a = SplitAnswer(raw);
  Json::Value v;
  if (a.ok) tarnwick::ParseJsonText(a.body, &v);
  return v;
}

std::string Method(const std::string& name, const std::string& data) {
  return PostRequest("/quenlida", "{\"method\":\"" + name + "\",\"param\":{\"data\":\"" + data +
                                      "\",\"alg\":\"SHA256\"}}");
}

}  // namespace

TEST(AgentQuick, ASlowAnswerHoldsUpNoQuickRequest) {
  AgentInstall agent;
  const Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));

  // The slow one: megabytes to encode, on a connection with a small receive buffer whose peer
  // takes its answer slowly; whoever serves it waits in its write meanwhile.
  const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  timeval wait{kAnswerWaitSeconds * 6, 0};
  ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Its answer is larger than the agent's send buffer can grow to.
  const std::string data(9 * 1000 * 1000, 'q');
  {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(ports.http));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = Method("SOF_Base64EncodeString", data);
    ASSERT_EQ(::send(slow, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(AgentHasRead(slow, ports.http));
  }

  // The slow peer takes its answer a little at a time, far slower than a page would, until the
  // quick requests are done; then at once.
  std::atomic<bool> hurry{false}, slowDone{false};
  std::string raw;
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(slow, buffer, hurry ? sizeof buffer : 2048, 0);
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
      if (!hurry) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    slowDone = true;
  });

  // Quick requests of every kind, on connections of their own, each answered in full.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const HttpAnswer version = SplitAnswer(
        HttpExchange(ports.http, {PostRequest("/netonex", "{\"action\":\"version\"}")}));
    EXPECT_TRUE(version.ok && version.body.find("\"version\"") != std::string::npos)
        << version.body;
    EXPECT_EQ(Body(HttpExchange(ports.http, {Method("SOF_GetVersion", "")}))["ErrorCode"], 0);
    const Json::Value encoded =
        Body(HttpExchange(ports.http, {Method("SOF_Base64EncodeString", "abc")}));
    EXPECT_EQ(encoded["Result"]["encodeData"], "YWJj") << encoded.toStyledString();
    const Json::Value hashed = Body(HttpExchange(ports.http, {Method("SOF_HashString", "abc")}));
    // Without the control installed the digest is refused, but answered at once all the same.
    EXPECT_TRUE(hashed["ErrorCode"].isInt()) << hashed.toStyledString();
    const HttpAnswer part = SplitAnswer(
        HttpExchange(ports.http, {"GET /?sort=0&total=2&sn=quick" + std::to_string(round) +
                                  "&part=eyJ9&callback=cb HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}));
    EXPECT_TRUE(part.ok && part.body.rfind("cb(", 0) == 0) << part.body;
  }

  // The slow answer was still being written meanwhile, and comes whole.
  EXPECT_FALSE(slowDone);
  hurry = true;
  reader.join();
  ::close(slow);
  const Json::Value encoded = Body(raw);
  EXPECT_EQ(encoded["Result"]["encodeData"].asString().size(), (data.size() + 2) / 3 * 4);
  EXPECT_EQ(agent.Stop(), 0);
}
