// The agent with its watchdog beside it, as an installed PC runs it: the agent starts the
// watchdog, and the watchdog brings back an agent that was killed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent_install.h"
#include "platform/process.h"

namespace {

using agenttest::AgentInstall;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Answers(int port) {
  const Json::Value v = agenttest::CallMethod(port, "SOF_GetVersion", Json::Value(), 2);
  return v.isObject() && v["ErrorCode"].isIntegral() && v["ErrorCode"].asInt() == 0;
}

// Whatever the test's outcome, the watchdog goes first, then every agent it started.
struct StopAll {
  ~StopAll() {
    for (const char* name : {"TarnwickProtect.exe", "Tarnwick.exe"})
      for (int pid : platform::process::findAllByName(name)) platform::process::terminate(pid);
  }
};

TEST(AgentWatchdog, AnAgentKilledTenTimesIsBackAndAnsweringEveryTime) {
  AgentInstall agent;
  StopAll stop;
  const agenttest::Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);
  ASSERT_TRUE(agent.MakeCertificates());
  std::filesystem::copy_file(std::string(VELMORA_SUITE_DIR) + "/TarnwickProtect.exe",
                             agent.suite() + "/TarnwickProtect.exe");
  agent.Start();
  ASSERT_TRUE(WaitFor([] { return platform::process::findByName("TarnwickProtect.exe") != 0; },
                      std::chrono::seconds(20)))
      << "the agent starts its watchdog";
  ASSERT_TRUE(WaitFor([&] { return Answers(ports.http); }, std::chrono::seconds(30)));
  for (int round = 1; round <= 10; ++round) {
    const int killed = platform::process::findByName("Tarnwick.exe");
    ASSERT_NE(killed, 0);
    ASSERT_TRUE(platform::process::terminate(killed));
    ASSERT_TRUE(WaitFor(
        [&] {
          const int now = platform::process::findByName("Tarnwick.exe");
          return now != 0 && now != killed && Answers(ports.http);
        },
        std::chrono::seconds(30)))
        << "round " << round;
  }
  for (int pid : platform::process::findAllByName("TarnwickProtect.exe"))
    platform::process::terminate(pid);
  for (int pid : platform::process::findAllByName("Tarnwick.exe"))
    platform::process::terminate(pid);
}

}  // namespace
