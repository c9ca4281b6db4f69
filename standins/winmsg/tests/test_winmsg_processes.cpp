// Window messages between real processes: the test on one side, `winmsg` on the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "maintenance/repair_protocol.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_machine.h"
#include "platform/winerror.h"
#include "platform/winmsg.h"
#include "repair_cases.h"

extern char** environ;

namespace fs = std::filesystem;
namespace wm = platform::winmsg;
namespace mp = maintenance::protocol;
using platform::testing::Quoted;
using platform::testing::runCommand;
using platform::testing::TempMachine;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kTool = std::string(VELMORA_STANDINS_DIR) + "/winmsg";

template <typename Condition>
bool WaitFor(Condition condition, int ms = 20000) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of each message a listener printed (its fourth field).
std::vector<std::string> Texts(const std::string& file) {
  std::vector<std::string> texts;
  for (const std::string& line : Lines(file)) {
    size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = line.find('\t', at + (i ? 1 : 0));
    texts.push_back(at == std::string::npos ? "" : line.substr(at + 1));
  }
  return texts;
}

// `winmsg listen TITLE ARGS...` in a process of its own, printing into `out`.
class Listener {
 public:
  Listener(const std::string& title, const std::string& out, std::vector<std::string> args = {})
      : title_(title) {
    std::vector<std::string> argv = {kTool, "listen", title};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, kTool.c_str(), &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Listener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const {
    return pid_ > 0 && WaitFor([&] { return wm::findWindow(title_); });
  }
  pid_t pid() const { return pid_; }
  // Killed, and reaped, so that its pid is no longer alive.
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Its exit code once it ended by itself within the bound; -1 otherwise.
  int exited() {
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string title_;
  pid_t pid_ = -1;
};

std::string Send(const std::string& title, const std::string& text, int* status) {
  return runCommand(Quoted(kTool) + " send " + Quoted(title) + " " + Quoted(text) + " 2>&1",
                    status);
}

}  // namespace

TEST(WinmsgProcesses, ABlockingSendBringsTheListenersResultBack) {
  TempMachine m;
  const std::string out = m.scratch() + "/listener.txt";
  Listener listener("数字证书助手", out, {"--result", "1234"});
  ASSERT_TRUE(listener.ready());
  int status = -1;
  EXPECT_EQ(Send("数字证书助手", "over_ok", &status), "1234\n");
  EXPECT_EQ(status, 0);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u);
  // The listener names the sender's process and executable as the kernel gave them.
  EXPECT_EQ(lines[0].substr(0, 5), "0x4a\t");
  EXPECT_NE(lines[0].find("\t" + fs::canonical(kTool).string() + "\tover_ok"), std::string::npos)
      << lines[0];
  EXPECT_EQ(runCommand(Quoted(kTool) + " list"), "数字证书助手\n");

  EXPECT_EQ(runCommand(Quoted(kTool) + " post 数字证书助手 0x464", &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(WaitFor([&] { return Lines(out).size() == 2; }));
  EXPECT_EQ(Lines(out).back().substr(0, 6), "0x464\t");
}

TEST(WinmsgProcesses, ASendToATitleThatNoWindowHasFailsAtOnce) {
  TempMachine m;
  const auto start = Clock::now();
  int status = -1;
  const std::string text = Send("VelmoraCheck_Window_Title", " -netonex_index_0 ", &status);
  EXPECT_EQ(status, 1) << text;
  EXPECT_NE(text.find("no such window"), std::string::npos) << text;
  EXPECT_LT(MsSince(start), 10000);  // no wait for an answer: only the program's start
}

TEST(WinmsgProcesses, AReceiverKilledInItsHandlerFailsTheSendAndLeavesNoWindow) {
  TempMachine m;
  const std::string out = m.scratch() + "/listener.txt";
  Listener listener("Repair", out, {"--hold", "600000"});
  ASSERT_TRUE(listener.ready());
  const std::string socketFile = m.root() + "/ipc/Repair.win";
  ASSERT_TRUE(fs::exists(socketFile));
  auto sent = std::async(std::launch::async, [] { return wm::sendCopyData("Repair", "x", 60000); });
  ASSERT_TRUE(WaitFor([&] { return Lines(out).size() == 1; }));  // inside its handler
  const auto killed = Clock::now();
  listener.kill();
  EXPECT_EQ(sent.get(), platform::kErrorInvalidWindowHandle);
  EXPECT_LT(MsSince(killed), 30000);  // long before the send's own bound
  // Its socket is left behind, but it is no window, and it goes.
  EXPECT_TRUE(fs::exists(socketFile));
  EXPECT_FALSE(wm::findWindow("Repair"));
  EXPECT_FALSE(fs::exists(socketFile));
  EXPECT_EQ(runCommand(Quoted(kTool) + " list"), "");
}

TEST(WinmsgProcesses, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a sender as another user (setpriv)";
  if (runCommand("command -v setpriv").empty()) GTEST_SKIP() << "setpriv (util-linux) is missing";
  TempMachine m;
  const std::string out = m.scratch() + "/listener.txt";
  Listener listener("Assistant", out);
  ASSERT_TRUE(listener.ready());
  // Let the other user reach the socket at all: the folders are the test's own.
  const std::string tool = m.scratch() + "/winmsg";
  fs::copy_file(kTool, tool);
  for (fs::path p = m.root() + "/ipc"; p != fs::temp_directory_path() && p.has_relative_path();
       p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  ::chmod(m.scratch().c_str(), 0755);
  ::chmod((m.root() + "/ipc/Assistant.win").c_str(), 0666);
  int status = -1;
  const std::string text = runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                          Quoted(tool) + " send Assistant -closeApp 2>&1",
                                      &status);
  EXPECT_EQ(status, 1) << text;
  EXPECT_NE(text.find("refused"), std::string::npos) << text;
  EXPECT_TRUE(Lines(out).empty());  // no handler ran
  // The same user still gets through.
  EXPECT_EQ(Send("Assistant", "x", &status), "0\n");
}

TEST(WinmsgProcesses, SendsFromEightThreadsAllArriveOnceInOrderPerSender) {
  TempMachine m;
  const std::string out = m.scratch() + "/listener.txt";
  Listener listener("Busy", out);
  ASSERT_TRUE(listener.ready());
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int n = 0; n < kEach; ++n)
        if (wm::sendCopyData("Busy", std::to_string(t) + "." + std::to_string(n), 30000) != 0)
          ++failures;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  std::map<int, std::vector<int>> seen;
  for (const std::string& text : Texts(out)) {
    const size_t dot = text.find('.');
    ASSERT_NE(dot, std::string::npos) << text;
    seen[std::stoi(text.substr(0, dot))].push_back(std::stoi(text.substr(dot + 1)));
  }
  ASSERT_EQ(seen.size(), size_t(kThreads));
  std::vector<int> inOrder(kEach);
  for (int n = 0; n < kEach; ++n) inOrder[n] = n;
  for (const auto& [thread, numbers] : seen) EXPECT_EQ(numbers, inOrder) << "thread " << thread;
}

TEST(WinmsgProcesses, TheRepairProtocolsEdgeCasesBetweenTwoProcesses) {
  TempMachine m;
  const std::string answers = m.scratch() + "/answers.txt";
  Listener assistant("Assistant", answers);
  ASSERT_TRUE(assistant.ready());
  const std::string repairOut = m.scratch() + "/repair.txt";
  std::unique_ptr<Listener> repair;
  for (const ExecutorCase& c : executorCases()) {
    SCOPED_TRACE(c.what);
    if (!repair) {
      repair = std::make_unique<Listener>(mp::kRepairWindowTitle, repairOut,
                                          std::vector<std::string>{"--repair", "Assistant"});
      ASSERT_TRUE(repair->ready());
    }
    const size_t before = Texts(answers).size();
    int status = -1;
    EXPECT_EQ(Send(mp::kRepairWindowTitle, c.message, &status), "0\n");
    EXPECT_EQ(status, 0);
    // The send returns once the last answer has been taken.
    std::vector<std::string> got = Texts(answers);
    got.erase(got.begin(), got.begin() + long(before));
    EXPECT_EQ(got, c.answers);
    if (c.closes) {
      EXPECT_EQ(repair->exited(), 0);
      EXPECT_FALSE(wm::findWindow(mp::kRepairWindowTitle));
      repair.reset();
    }
  }
}
