// The agent crashes while pages wait for it: the pages get the failure answer instead of a dead
// connection, a report of the crash stays in the data folder, and the copy started next (as the
// watchdog starts it) gets the same ports at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "agent_install.h"
#include "platform/knownfolders.h"
#include "support/json_util.h"

namespace {

using namespace agenttest;
using platform::testing::runCommand;
namespace fs = std::filesystem;

// The last of two parts, whose first part never comes: the agent holds it for about 5 s.
std::string WaitingQuery(const std::string& sn, const std::string& callback) {
  return "/?sort=1&total=2&sn=" + sn + "&part=eyJ9&callback=" + callback;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string TodaysDumpName() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[64];
  std::snprintf(name, sizeof name, "Tarnwick_dum_%04d-%02d-%02d.dmp", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday);
  return name;
}

// The JSONP body "callback(...)\r\n" parsed; null when it is not wrapped in `callback`.
Json::Value Unwrap(const std::string& body, const std::string& callback) {
  const std::string head = callback + "(";
  const std::string tail = ")\r\n";
  Json::Value v;
  if (body.size() < head.size() + tail.size() || body.compare(0, head.size(), head) != 0 ||
      body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
    return v;
  }
  tarnwick::ParseJsonText(body.substr(head.size(), body.size() - head.size() - tail.size()), &v);
  return v;
}

bool IsFailureAnswer(const Json::Value& v) {
  return v["ErrorCode"] == 8000 && v["ErrorMsg"] == "服务连接错误，请重新尝试" &&
         v["Result"] == 0 && v["Status"] == 0;
}

TEST(AgentCrash, WaitingPagesGetTheFailureAnswerAndTheNextStartGetsThePorts) {
  AgentInstall agent;
  Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);
  ASSERT_TRUE(agent.MakeCertificates());
  const pid_t crashed = agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
  ASSERT_TRUE(AgentInstall::WaitListening(ports.ssl));
  const std::string dayBefore = TodaysDumpName();

  // One page waits on each listener.
  auto overHttp = std::async(std::launch::async, [&] {
    return HttpExchange(ports.http,
                        {"GET " + WaitingQuery("crash-a", "waiting") + " HTTP/1.1\r\n\r\n"});
  });
  auto overHttps = std::async(std::launch::async, [&] {
    return runCommand("curl -s -i --max-time 20 --cacert '" + agent.rootCaPath() +
                      "' 'https://127.0.0.1:" + std::to_string(ports.ssl) +
                      WaitingQuery("crash-b", "waitingTls") + "'");
  });
  // Both requests have been read and wait for their missing part.
  const char kWaits[] = "waits for the parts before it";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (Count(agent.LogText(), kWaits) < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(Count(agent.LogText(), kWaits), 2u);
  ASSERT_EQ(::kill(crashed, SIGSEGV), 0);

  HttpAnswer http = SplitAnswer(overHttp.get());
  HttpAnswer https = SplitAnswer(overHttps.get());
  ASSERT_TRUE(http.ok);
  EXPECT_TRUE(IsFailureAnswer(Unwrap(http.body, "waiting"))) << http.body;
  ASSERT_TRUE(https.ok);
  EXPECT_TRUE(IsFailureAnswer(Unwrap(https.body, "waitingTls"))) << https.body;
  EXPECT_NE(agent.WaitEnded(10000), 0);

  const std::string dumps =
      platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData) + "/Velmora/";
  std::string dump = dumps + dayBefore;
  if (!fs::exists(dump)) dump = dumps + TodaysDumpName();
  ASSERT_TRUE(fs::exists(dump)) << dump;
  const std::string report = platform::testing::TempMachine::readFile(dump);
  EXPECT_NE(report.find("signal: 11 (SIGSEGV)"), std::string::npos) << report;
  EXPECT_NE(report.find("process: " + std::to_string(crashed) + "\n"), std::string::npos);

  // Started again at once: admitted, on the same two ports, and serving.
  const pid_t next = agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
  ASSERT_TRUE(AgentInstall::WaitListening(ports.ssl));
  const std::string get =
      "GET /?sort=0&total=1&sn=after&part=eyJtZXRob2QiOiJTT0ZfR2V0VmVyc2lvbiJ9"
      "&callback=after HTTP/1.1\r\n\r\n";
  Json::Value v = Unwrap(SplitAnswer(HttpExchange(ports.http, {get})).body, "after");
  EXPECT_EQ(v["Result"]["Version"], "1.0.18.1") << v;
  std::string tls = runCommand("curl -s --max-time 20 --cacert '" + agent.rootCaPath() +
                               "' -X POST -d '{\"action\":\"version\"}' https://127.0.0.1:" +
                               std::to_string(ports.ssl) + "/netonex");
  EXPECT_NE(tls.find("1.0.18.1"), std::string::npos) << tls;
  EXPECT_EQ(::kill(next, 0), 0);
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
