// The agent with its watchdog beside it, as an installed PC runs it: the agent starts the
// watchdog, and the watchdog brings back an agent that was killed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent_install.h"
#include "page_server.h"
#include "platform/knownfolders.h"
#include "platform/process.h"
#include "platform/testing/temp_machine.h"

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

// The root that the watchdog puts back into the machine's store lands in the user's NSS database
// too, which is what Chromium trusts here: the browser reaches the agent over HTTPS without being
// told to overlook any certificate error.
TEST(AgentWatchdog, ChromiumTrustsTheAgentOnceTheWatchdogHasRestoredItsRoot) {
  if (!agenttest::HaveChromium()) GTEST_SKIP() << "no chromium";
  AgentInstall agent;
  StopAll stop;
  const std::string home = agent.machine().scratch() + "/home";
  const std::string db = home + "/.pki/nssdb";
  std::filesystem::create_directories(db);
  int status = 0;
  platform::testing::runCommand("certutil -N --empty-password -d 'sql:" + db + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  struct RestoreHome {
    std::string saved;
    bool had;
    ~RestoreHome() {
      if (had)
        setenv("HOME", saved.c_str(), 1);
      else
        unsetenv("HOME");
    }
  } restore{savedHome, oldHome != nullptr};

  const agenttest::Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);
  ASSERT_TRUE(agent.MakeCertificates());
  std::filesystem::copy_file(
      std::string(VELMORA_STANDINS_DIR) + "/regedit.exe",
      platform::knownfolders::path(platform::knownfolders::Folder::System32) + "/regedit.exe",
      std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(std::string(VELMORA_SUITE_DIR) + "/TarnwickProtect.exe",
                             agent.suite() + "/TarnwickProtect.exe");
  agent.Start();
  ASSERT_TRUE(WaitFor([&] { return Answers(ports.http); }, std::chrono::seconds(30)));
  ASSERT_TRUE(WaitFor(
      [&] {
        return platform::testing::runCommand("certutil -L -d 'sql:" + db + "' 2>&1").find("C,,") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << "the watchdog's import of the agent's root reaches the user's NSS database";
  const std::string dom = agenttest::LoadInChromium(
      "https://127.0.0.1:" + std::to_string(ports.ssl) + "/?callback=cb&sort=0&total=1&sn=1&part=x",
      agent.machine().scratch(), home);
  EXPECT_EQ(dom.find("ERR_CERT"), std::string::npos) << dom;
  EXPECT_NE(dom.find("cb("), std::string::npos) << dom;
}

}  // namespace
