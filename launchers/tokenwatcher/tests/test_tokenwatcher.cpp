// VelmoraService.exe as it runs: a suite folder of the test's own with a stand-in assistant that
// notes its starts, on an emulated PC whose USB devices the test plugs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launchers/wait_for.h"
#include "platform/knownfolders.h"
#include "platform/process.h"
#include "platform/testing/temp_machine.h"
#include "platform/usb.h"
#include "platform/winmsg.h"

namespace {

namespace fs = std::filesystem;
using launchers::testing::WaitFor;
using platform::testing::TempMachine;

class TokenWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    suite_ = machine_.scratch() + "/suite";
    fs::create_directories(suite_ + "/config");
    fs::copy_file(std::string(VELMORA_SUITE_DIR) + "/VelmoraService.exe",
                  suite_ + "/VelmoraService.exe");
    fs::copy_file(FAKE_PROGRAM, suite_ + "/Velmora.exe");
    machine_.writeFile(suite_ + "/config/driverCfg.xml",
                       "<drivers><driver><item name=\"vidpid\" value=\"vid_1234@pid_5678\"/>"
                       "</driver></drivers>");
  }
  // A killed watcher's window goes only once the process is gone; until then the next case's
  // Start() would find the old window and talk to a process that is about to vanish.
  void TearDown() override {
    std::vector<int> killed;
    for (const char* exe : {"VelmoraService.exe", "Velmora.exe"})
      for (int pid : platform::process::findAllByName(exe)) {
        platform::process::terminate(pid);
        killed.push_back(pid);
      }
    EXPECT_TRUE(WaitFor(
        [&killed] {
          for (int pid : killed)
            if (platform::process::isAlive(pid)) return false;
          return !platform::winmsg::findWindow("VelmoraService");
        },
        std::chrono::seconds(20)));
  }

  void Switches(const std::string& autostart, const std::string& ukeystart) {
    machine_.writeFile(
        platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData) +
            "/Velmoraconfig/clientCfg.ini",
        "[CLIENT_SECTION]\r\nAUTOSTART=" + autostart + "\r\nUKEYSTART=" + ukeystart + "\r\n");
  }

  // Started, and its window open: from then on it sees every arrival.
  int Start() {
    const platform::process::OpenResult r =
        platform::process::shellOpen(suite_ + "/VelmoraService.exe", "", "", true);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(WaitFor([] { return platform::winmsg::findWindow("VelmoraService"); },
                        std::chrono::seconds(20)));
    return r.pid;
  }
  // Answered only after the watcher has dealt with every device change made before it.
  void Settle() {
    EXPECT_EQ(platform::winmsg::sendMessage("VelmoraService", platform::winmsg::Message{}, 20000),
              0);
  }
  size_t AssistantStarts() const {
    std::istringstream in(TempMachine::readFile(suite_ + "/Velmora.exe-starts.txt"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  }
  bool WaitForAssistant() {
    return WaitFor([this] { return AssistantStarts() >= 1; }, std::chrono::seconds(20));
  }
  // The monotonic time in ms at which the stand-in assistant first started, else -1.
  long long FirstStartMs() const {
    std::istringstream in(TempMachine::readFile(suite_ + "/Velmora.exe-starts.txt"));
    long long pid = 0, ms = -1;
    in >> pid >> ms;
    return in ? ms : -1;
  }
  // A program that the watcher starts is a copy of the watcher until it turns into that program:
  // once the watcher alone bears its name, every start it made shows under the started name.
  bool StartsHaveLanded() const {
    return WaitFor(
        [] { return platform::process::findAllByName("VelmoraService.exe").size() == 1; },
        std::chrono::seconds(20));
  }
  // The emulated PC's own tool, as the user runs it; its exit status.
  static int EmulatedPc(const std::string& arguments) {
    int status = -1;
    const std::string out = platform::testing::runCommand(
        "'" + std::string(VELMORA_STANDINS_DIR) + "/emulated-pc' " + arguments + " 2>&1", &status);
    EXPECT_EQ(status, 0) << arguments << ": " << out;
    return status;
  }
  static long long MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  TempMachine machine_;
  std::string suite_;
};

TEST_F(TokenWatcher, APluggedTokenOfAConfiguredKindStartsTheAssistantOnce) {
  Switches("0", "1");
  Start();
  ASSERT_TRUE(platform::usb::plugEmulated("abcd", "0001", "OTHER1"));
  Settle();
  EXPECT_EQ(AssistantStarts(), 0u) << "an unknown device starts nothing";
  ASSERT_TRUE(platform::usb::plugEmulated("1234", "5678", "TOKEN1"));
  ASSERT_TRUE(WaitForAssistant());
  ASSERT_TRUE(platform::usb::plugEmulated("1234", "5678", "TOKEN2"));
  Settle();
  EXPECT_EQ(AssistantStarts(), 1u) << "the running assistant is not started again";
  EXPECT_EQ(platform::process::findAllByName("Velmora.exe").size(), 1u);
}

// As the user plugs a token in: the emulated PC's tool adds the device, and one plug of a
// configured token gives one start, however many arrivals the plug makes.
TEST_F(TokenWatcher, EmulatedPcPlugOfAConfiguredTokenStartsTheAssistantWithinTwoSecondsOnce) {
  Switches("0", "1");
  Start();
  ASSERT_EQ(EmulatedPc("token add --serial OTHER1 --vid abcd --pid 0001 --plug"), 0);
  Settle();
  ASSERT_TRUE(StartsHaveLanded());
  EXPECT_EQ(AssistantStarts(), 0u) << "an unknown device starts nothing";
  EXPECT_TRUE(platform::process::findAllByName("Velmora.exe").empty());

  ASSERT_EQ(EmulatedPc("token add --serial TOKEN1 --vid 1234 --pid 5678"), 0);
  const long long plugged = MonotonicMs();
  ASSERT_EQ(EmulatedPc("token plug TOKEN1"), 0);
  ASSERT_TRUE(WaitFor([this] { return FirstStartMs() >= 0; }, std::chrono::seconds(20)));
  EXPECT_LE(FirstStartMs() - plugged, 2000) << "started more than 2 s after the plug";

  // A device change after the plug, which the watcher deals with only after all of the plug's:
  // no second start of that plug can come after it.
  ASSERT_EQ(EmulatedPc("token add --serial OTHER2 --vid abcd --pid 0002 --plug"), 0);
  Settle();
  ASSERT_TRUE(StartsHaveLanded());
  EXPECT_EQ(platform::process::findAllByName("Velmora.exe").size(), 1u);
  EXPECT_EQ(AssistantStarts(), 1u);
}

TEST_F(TokenWatcher, TokenStartsOffStartsNothing) {
  Switches("0", "0");
  ASSERT_TRUE(platform::usb::plugEmulated("1234", "5678", "TOKEN0"));
  Start();
  ASSERT_TRUE(platform::usb::plugEmulated("1234", "5678", "TOKEN1"));
  Settle();
  EXPECT_EQ(AssistantStarts(), 0u);
}

TEST_F(TokenWatcher, StartsTheAssistantAtItsOwnStart) {
  struct Case {
    const char* name;
    const char* autostart;
    bool tokenPresent;
    bool started;
  };
  const Case cases[] = {
      {"a configured token present", "0", true, true},
      {"the autostart switch on", "1", false, true},
      {"neither", "2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove(suite_ + "/Velmora.exe-starts.txt");
    platform::usb::unplugEmulated("1234", "5678", "TOKEN1");
    Switches(c.autostart, "1");
    if (c.tokenPresent) {
      ASSERT_TRUE(platform::usb::plugEmulated("1234", "5678", "TOKEN1"));
    }
    Start();
    Settle();
    if (c.started) {
      EXPECT_TRUE(WaitForAssistant());
    } else {
      EXPECT_EQ(AssistantStarts(), 0u);
    }
  }
}

TEST_F(TokenWatcher, ASecondCopyEndsAtOnceWithExitCodeOne) {
  Switches("0", "1");
  const int first = Start();
  EXPECT_EQ(platform::process::runAndWait(suite_ + "/VelmoraService.exe", {}, "", 20000), 1);
  EXPECT_EQ(platform::process::findAllByName("VelmoraService.exe"), std::vector<int>{first});
  // Its window closed, it ends.
  EXPECT_EQ(platform::winmsg::postMessage("VelmoraService", 0x0010), 0);
  EXPECT_TRUE(
      WaitFor([first] { return !platform::process::isAlive(first); }, std::chrono::seconds(10)));
}

}  // namespace
