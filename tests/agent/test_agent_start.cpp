/*
 * Runs the agent as a separate process and judges its start-up from outside, by the ports that
 * answer, the registry values it leaves, its log and its exit code. A test usually writes a
 * configuration, puts obstacles in its way, starts the agent, waits until the HTTP port listens,
 * looks at the results and stops it. The wait has to come before the checks, because start-up runs
 * alongside the test. The registry's "HTTPS Port" value serves twice: the agent publishes its port
 * there, and tests plant a marker in it to see whether a start wrote over it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_install.h"
#include "platform/registry.h"
#include "support/json_util.h"

namespace {

namespace reg = platform::reg;
using namespace agenttest;

constexpr char kWebApi[] = "SoftWare\\Velmora\\WebApi";
// Windows runs the programs listed under this key at logon. The value's data is the command
// itself, which is why the tests compare it with the agent's executable path.
constexpr char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// True only if the HTTP answer is well formed, its body parses, resultCode is 0 and the version
// matches exactly. The members of v are read only after the parse has succeeded. The default is
// what the agent reports when no VER setting is written.
bool AnswersVersion(int port, const std::string& version = "1.0.18.1") {
  HttpAnswer a =
      SplitAnswer(HttpExchange(port, {PostRequest("/netonex", "{\"action\":\"version\"}")}));
  Json::Value v;
  return a.ok && tarnwick::ParseJsonText(a.body, &v) && v["resultCode"] == 0 &&
         v["version"] == version;
}

int64_t PublishedSslPort() {
  uint32_t v = 0;
  return reg::readDword(reg::Root::CurrentUser, kWebApi, "HTTPS Port", &v) ? v : -1;
}

TEST(AgentStart, DefaultsWithoutConfiguration) {
  AgentInstall agent;
  std::filesystem::remove(agent.suite() + "/config/cfg.ini");
  {
    // Both holders go out of scope before the agent starts, so they only probe whether the fixed
    // default ports are free. PickPorts cannot help here, since the defaults themselves are under
    // test.
    PortHolder http(9630, false), ssl(9690, false);
    if (!http.ok() || !ssl.ok()) GTEST_SKIP() << "9630 or 9690 is in use on this machine";
  }
  ASSERT_TRUE(agent.MakeCertificates());
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(9630));
  ASSERT_TRUE(AgentInstall::WaitListening(9690));
  EXPECT_TRUE(AnswersVersion(9630));
  EXPECT_EQ(PublishedSslPort(), 9690);
  std::string run;
  EXPECT_TRUE(reg::readString(reg::Root::CurrentUser, kRun, "Tarnwick", &run));
  EXPECT_EQ(run, agent.exePath());
  EXPECT_EQ(agent.Stop(), 0);
  // The log must also name the starts of the fallback ranges, 36320 and 36300, although neither
  // range is needed while the preferred ports are free.
  std::string log = agent.LogText();
  for (const char* line : {"httpPort=9630", "httpPortStart=36320", "sslPort=9690",
                           "sslPortStart=36300", "nLocPort = 9630", "SSL Port = 9690"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST(AgentStart, SecondStartEndsAtOnceAndLeavesTheFirstAlone) {
  AgentInstall agent;
  Ports ports = agent.PickPorts();
  // A version unlike the default shows later that the answer comes from an agent using this
  // configuration.
  agent.WriteConfig(ports, "[VERSION]\r\nVER=2.3.4.5\r\n");
  pid_t first = agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
  ASSERT_EQ(PublishedSslPort(), ports.ssl);
  reg::writeDword(reg::Root::CurrentUser, kWebApi, "HTTPS Port", 1);  // would change on a restart

  // A second copy that went on would find the preferred ports taken, move to the ranges and
  // publish its own HTTPS port over this marker.
  pid_t second = agent.Start();
  // Giving way to a running instance ends with exit code 0, while a refused start ends with 1.
  EXPECT_EQ(AgentInstall::WaitExit(second, 5000), 0);
  EXPECT_EQ(PublishedSslPort(), 1);
  // Signal 0 delivers nothing and only asks whether the process exists. A process that has ended
  // but was not yet waited for also passes, so the version request below shows that it still
  // serves.
  EXPECT_EQ(::kill(first, 0), 0);
  EXPECT_TRUE(AnswersVersion(ports.http, "2.3.4.5"));
  std::string log = agent.LogText();
  EXPECT_NE(log.find("[" + std::to_string(second) + "] "), std::string::npos);
  EXPECT_NE(log.find("已经有一个实例启动，自动退出"), std::string::npos);
  EXPECT_EQ(agent.Stop(), 0);
}

// Port choice and the ways start-up refuses, each on an agent of its own.
TEST(AgentStart, PortChoiceAndRefusals) {
  // The two ways of holding a port lead to different outcomes below. With offset 0 listening the
  // agent moves on to offset 1, but with offsets 0 and 8 merely bound it does not move and
  // start-up fails.
  enum Hold { kNone, kListen, kBindOnly };
  struct Case {
    const char* name;
    std::vector<std::pair<int, Hold>> held;  // offsets into the test's port block
    bool certificates;
    int httpAt, sslAt;  // offsets where the agent serves; -1 none
    bool refused;       // start-up ends
    // A number in braces stands for a port of the block: with a base of 20000, "SSL Port = {10}"
    // is looked up as "SSL Port = 20010".
    const char* logLine;
    // Works as a flag: HTTPPORT_ABOVE moves the preferred HTTP port, and the text itself is not
    // passed to WriteConfig.
    std::string extraConfig;
  };
  // Block layout: 0 preferred HTTP, 1..6 its range; 8 preferred HTTPS, 9..14 its range.
  const Case cases[] = {
      {"preferred ports free", {}, true, 0, 8, false, "nLocPort = {0}", ""},
      {"preferred HTTP taken", {{0, kListen}}, true, 1, 8, false, "nLocPort = {1}", ""},
      {"preferred and first fallback taken",
       {{0, kListen}, {1, kListen}},
       true,
       2,
       8,
       false,
       "nLocPort = {2}",
       ""},
      {"preferred HTTPS taken",
       {{8, kListen}, {9, kListen}},
       true,
       0,
       10,
       false,
       "SSL Port = {10}",
       ""},
      {"HTTP range exhausted",
       {{0, kListen},
        {1, kListen},
        {2, kListen},
        {3, kListen},
        {4, kListen},
        {5, kListen},
        {6, kListen}},
       true,
       -1,
       -1,
       true,
       "port is large, so close!",
       ""},
      {"HTTPS range exhausted",
       {{8, kListen},
        {9, kListen},
        {10, kListen},
        {11, kListen},
        {12, kListen},
        {13, kListen},
        {14, kListen}},
       true,
       -1,
       -1,
       true,
       "ssl port is larger, so close!",
       ""},
      {"preferred HTTP above its range",
       {},
       true,
       -1,
       -1,
       true,
       "port is large, so close!",
       "HTTPPORT_ABOVE"},
      {"certificate files missing",
       {},
       false,
       0,
       -1,
       false,
       "m_pHttpSSLSrv->StartHttpSrv() faild",
       ""},
      {"both ports bound by others",
       {{0, kBindOnly}, {8, kBindOnly}},
       true,
       -1,
       -1,
       true,
       "StartServer faild ,程序退出",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentInstall agent;
    Ports ports = agent.PickPorts();
    const int base = ports.http;
    // The closing brace belongs to the token, so {1} does not match inside {10}. The inner loop
    // ends because the digits put in contain no braces.
    auto expand = [base](std::string s) {
      for (int off = 0; off < 16; ++off) {
        std::string token = "{" + std::to_string(off) + "}";
        for (std::size_t at; (at = s.find(token)) != std::string::npos;) {
          s.replace(at, token.size(), std::to_string(base + off));
        }
      }
      return s;
    };
    // Offset 7 lies just past the range 1..6, so the agent must refuse although every port is
    // free. The constant base keeps the block's origin for the other offsets.
    if (c.extraConfig == "HTTPPORT_ABOVE") ports.http = base + 7;
    agent.WriteConfig(ports);
    if (c.certificates) {
      ASSERT_TRUE(agent.MakeCertificates());
    }
    // The holders live until the end of the case, so the ports stay taken during the whole
    // start-up.
    std::vector<std::unique_ptr<PortHolder>> holders;
    for (auto [offset, hold] : c.held) {
      holders.push_back(std::make_unique<PortHolder>(base + offset, hold == kListen));
      ASSERT_TRUE(holders.back()->ok()) << offset;
    }
    // An earlier start published its port; a refused start must leave that as it was.
    reg::writeDword(reg::Root::CurrentUser, kWebApi, "HTTPS Port", 4242);

    pid_t pid = agent.Start();
    if (c.refused) {
      EXPECT_EQ(AgentInstall::WaitExit(pid, 10000), 1);
    } else {
      ASSERT_TRUE(AgentInstall::WaitListening(base + c.httpAt));
      EXPECT_TRUE(AnswersVersion(base + c.httpAt));
      // Without certificates HTTPS does not serve, yet the chosen port, offset 8, is still
      // published.
      EXPECT_EQ(PublishedSslPort(), base + (c.sslAt >= 0 ? c.sslAt : 8));
      if (c.sslAt >= 0) {
        std::string cmd = "curl -s --max-time 10 --cacert '" + agent.rootCaPath() +
                          "' -X POST https://127.0.0.1:" + std::to_string(base + c.sslAt) +
                          "/netonex -d '{\"action\":\"version\"}'";
        EXPECT_NE(platform::testing::runCommand(cmd).find("1.0.18.1"), std::string::npos);
      }
      EXPECT_EQ(agent.Stop(), 0);
    }
    std::string log = agent.LogText();
    EXPECT_NE(log.find(expand(c.logLine)), std::string::npos) << expand(c.logLine) << "\n" << log;
    // Selects cases by their name: the two exhausted ranges and the port above its range. The case
    // with both ports bound has no "range" in its name and is left out, so renaming a case can
    // change what is checked.
    if (std::string(c.name).find("range") != std::string::npos && c.refused) {
      EXPECT_EQ(PublishedSslPort(), 4242);
    }
    if (c.refused) {
      EXPECT_NE(log.find("StartServer faild ,程序退出"), std::string::npos);
    }
  }
}

TEST(AgentStart, AutostartValueFollowsIsAutoStart) {
  struct Case {
    const char* setting;  // nullptr: key absent
    bool written;
  };
  // The 2 shows that the setting is not a test for nonzero: of the values tried, just 1 and an
  // absent key write the entry.
  const Case cases[] = {{nullptr, true}, {"1", true}, {"0", false}, {"2", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "absent");
    AgentInstall agent;
    Ports ports = agent.PickPorts();
    agent.WriteConfig(ports, c.setting
                                 ? std::string("[SYSTEM]\r\nISAUTOSTART=") + c.setting + "\r\n"
                                 : std::string());
    agent.Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
    std::string run;
    // The cases expecting no value follow ones that wrote it, so they rely on each new
    // AgentInstall bringing a registry without it.
    bool present = reg::readString(reg::Root::CurrentUser, kRun, "Tarnwick", &run);
    EXPECT_EQ(present, c.written);
    if (c.written) {
      EXPECT_EQ(run, agent.exePath());
    }
    EXPECT_EQ(agent.Stop(), 0);
  }
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One line for each start of the fake watchdog, beginning with its process id. A file not yet
// there gives an empty list, which lets the caller poll.
std::vector<std::string> WatchdogStarts(const AgentInstall& agent) {
  std::ifstream in(agent.suite() + "/watchdog-starts.txt");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(AgentStart, StartsItsWatchdogHiddenOnlyWhenItIsNotRunning) {
  // The agent looks for its watchdog among the programs of its own emulated PC, so watchdogs of
  // other tests' roots do not count.
  AgentInstall agent;
  const std::string watchdog = agent.suite() + "/TarnwickProtect.exe";
  std::filesystem::copy_file(FAKE_WATCHDOG, watchdog);
  Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);

  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
  // The watchdog is a process of its own and may write its line after the agent listens, so this
  // waits up to 100 times 20 ms, about two seconds.
  for (int i = 0; i < 100 && WatchdogStarts(agent).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<std::string> starts = WatchdogStarts(agent);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].find("hidden=1"), std::string::npos);
  EXPECT_EQ(agent.Stop(), 0);

  // The watchdog it started still runs: the next start leaves it alone. The agent looks for it
  // before it listens and says in its log when it starts one, so once the agent listens the log
  // tells whether it did.
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
  const std::string log = agent.LogText();
  // The log covers both runs, so a count of one is the first run's message alone.
  EXPECT_EQ(Occurrences(log, "开始启动守护程序"), 1u) << log;
  EXPECT_EQ(WatchdogStarts(agent).size(), 1u);
  EXPECT_EQ(agent.Stop(), 0);
  ::kill(std::stoi(starts[0]), SIGKILL);
}

}  // namespace
