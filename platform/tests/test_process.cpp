#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/knownfolders.h"
#include "platform/process.h"
#include "platform/testing/temp_machine.h"

namespace fs = std::filesystem;
namespace proc = platform::process;
using platform::testing::TempMachine;

namespace {

// Waits for the child's report file and gives its content.
std::string waitForReport(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) return TempMachine::readFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::string();
}

bool waitUntilGone(int pid) {
  for (int i = 0; i < 500; ++i) {
    if (!proc::isAlive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A copy of the test child under another name, as the suite's programs are found by name.
std::string copyChild(const std::string& dir, const std::string& name) {
  fs::create_directories(dir);
  const std::string to = dir + "/" + name;
  fs::copy_file(TEST_CHILD, to, fs::copy_options::overwrite_existing);
  return to;
}

}  // namespace

TEST(CommandLine, SplitsAsWindowsDoes) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {R"(-a "b c" d\"e)", {"-a", "b c", "d\"e"}},
      {R"(  one   two  )", {"one", "two"}},
      {R"("a\\"b c")", {"a\\b", "c"}},  // 2n backslashes + quote: n backslashes, quote toggles
      {R"(a\\\"b)", {"a\\\"b"}},        // 2n+1: n backslashes and a literal quote
      {R"(C:\dir\file.reg /s)", {"C:\\dir\\file.reg", "/s"}},  // lone backslashes stay
      {R"("C:\Program Files\x.dll" /u /s)", {"C:\\Program Files\\x.dll", "/u", "/s"}},
      {R"("")", {""}},
      {R"("a""b")", {"a\"b"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proc::splitCommandLine(c.line), c.args) << c.line;
  }
  for (std::string arg : {"plain", "with space", "quote\"inside", "trail\\", "", "a\\\\\"b"}) {
    EXPECT_EQ(proc::splitCommandLine(proc::quoteArgument(arg)), std::vector<std::string>{arg})
        << arg;
  }
}

TEST(ShellOpen, StartsTheProgramWithSplitParameters) {
  TempMachine m;
  const std::string report = m.scratch() + "/report.txt";
  setenv("CHILD_REPORT", report.c_str(), 1);
  const std::string exe = copyChild(m.scratch() + "/suite", "Velmora.exe");
  auto r = proc::shellOpen(exe, R"(-a "b c" d\"e)", m.scratch(), true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GT(r.pid, 0);
  EXPECT_EQ(waitForReport(report),
            "arg=-a\narg=b c\narg=d\"e\nhidden=1\ncwd=" + m.scratch() + "\n");
  unsetenv("CHILD_REPORT");
}

TEST(ShellOpen, BareNamesAreLookedUpInSystem32First) {
  TempMachine m;
  const std::string report = m.scratch() + "/report.txt";
  setenv("CHILD_REPORT", report.c_str(), 1);
  copyChild(platform::knownfolders::path(platform::knownfolders::Folder::System32), "regsvr32.exe");
  auto r = proc::shellOpen("\"REGSVR32.EXE\"", "/s x.dll");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(waitForReport(report),
            "arg=/s\narg=x.dll\nhidden=0\ncwd=" + fs::current_path().string() + "\n");
  unsetenv("CHILD_REPORT");

  auto missing = proc::shellOpen("no-such-program-here.exe");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, 2);
  EXPECT_FALSE(proc::shellOpen(m.scratch() + "/none.exe").ok);
}

TEST(Processes, FoundByTheirFullExecutableName) {
  TempMachine m;
  setenv("CHILD_SLEEP_MS", "20000", 1);
  // 19 characters: longer than what the kernel keeps as the command name.
  const std::string exe = copyChild(m.scratch() + "/suite", "TarnwickProtect.exe");
  auto r = proc::shellOpen(exe);
  unsetenv("CHILD_SLEEP_MS");
  ASSERT_TRUE(r.ok);
  int found = 0;
  for (int i = 0; i < 200 && !found; ++i) {
    found = proc::findByName("TarnwickProtect.exe");
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(found, r.pid);
  EXPECT_EQ(proc::findByName("tarnwickprotect.exe"), 0);
  EXPECT_EQ(proc::findByNameNoCase("tarnwickprotect.exe"), r.pid);
  bool ok = false;
  auto all = proc::list(&ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const proc::Entry& e) {
    return e.pid == r.pid && e.exePath == exe;
  }));
  ASSERT_TRUE(proc::terminate(r.pid));
  EXPECT_TRUE(waitUntilGone(r.pid));
  EXPECT_EQ(proc::findByName("TarnwickProtect.exe"), 0);
  EXPECT_FALSE(proc::terminate(r.pid));
}

TEST(Processes, RunAndWaitGivesTheExitCodeOrTimesOut) {
  TempMachine m;
  EXPECT_EQ(proc::runAndWait("/bin/sh", {"-c", "exit 3"}), 3);
  EXPECT_EQ(proc::runAndWait("/bin/sh", {"-c", "exec sleep 5"}, "", 100), -1);
  EXPECT_EQ(proc::runAndWait(m.scratch() + "/none", {}), -1);
}

TEST(Processes, StartedProgramsDoNotInheritOurDescriptors) {
  TempMachine m;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // deliberately without close-on-exec
  const std::string report = m.scratch() + "/fds.txt";
  auto r = proc::shellOpen("/bin/sh", "-c \"ls /proc/self/fd > " + report + "\"");
  ASSERT_TRUE(r.ok);
  std::string listing = waitForReport(report);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(listing.find(std::to_string(fds[1]) + "\n"), std::string::npos) << listing;
}
