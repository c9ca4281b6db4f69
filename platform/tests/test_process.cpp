#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/ascii.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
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

TEST(CommandLine, DoubledQuotesInsideAQuotedPartAreOneQuoteAndEndIt) {
  // Inside a quoted part, two quotes give one literal quote and end the quoted part, so a third
  // quote opens it again.
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {R"("a""b c")", {"a\"b", "c"}},
      {R"("a"""b c")", {"a\"b c"}},
      {R"("""a b""")", {"\"a", "b\""}},
      {R"("""")", {"\""}},
      {R"(a""b)", {"ab"}},  // outside quotes: an empty quoted part
      {R"("" "")", {"", ""}},
      {R"("x\\"" y)", {"x\\\"", "y"}},  // even backslashes: the quote counts as a quote
      {R"("\""x" y)", {"\"x y"}},       // an escaped quote leaves the part open
      {"\"C:\\Program Files\\x.msi\" /qn", {"C:\\Program Files\\x.msi", "/qn"}},
  };
  for (const auto& c : cases) EXPECT_EQ(proc::splitCommandLine(c.line), c.args) << c.line;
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

// A setup runs elevated; the program it starts when done (the assistant) runs with the user's own
// rights, as the user's own start would.
TEST(ShellOpen, AProgramStartedWithTheUsersRightsIsNotElevated) {
  TempMachine m;
  const std::string report = m.scratch() + "/report.txt";
  setenv("CHILD_REPORT", report.c_str(), 1);
  setenv("CHILD_REPORT_RIGHTS", "1", 1);
  const std::string exe = copyChild(m.scratch() + "/suite", "Velmora.exe");
  ASSERT_TRUE(proc::shellOpen(exe, "", m.scratch(), true).ok);
  EXPECT_NE(waitForReport(report).find("elevated=1\n"), std::string::npos);
  std::remove(report.c_str());
  ASSERT_TRUE(proc::shellOpenWithUserRights(exe, "", m.scratch(), true).ok);
  EXPECT_NE(waitForReport(report).find("elevated=0\n"), std::string::npos);
  unsetenv("CHILD_REPORT_RIGHTS");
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

TEST(ShellOpen, DocumentsGoToTheProgramsTheirTypeIsAssociatedWith) {
  TempMachine m;
  const std::string report = m.scratch() + "/report.txt";
  setenv("CHILD_REPORT", report.c_str(), 1);
  setenv("CHILD_REPORT_NAME", "1", 1);
  // Recording stand-ins of the system's installer and registry editor, and of the desktop's
  // opener on the search path.
  const std::string system32 =
      platform::knownfolders::path(platform::knownfolders::Folder::System32);
  copyChild(system32, "msiexec.exe");
  copyChild(system32, "regedit.exe");
  copyChild(m.scratch() + "/bin", "xdg-open");
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (m.scratch() + "/bin:" + oldPath).c_str(), 1);

  const std::string package = m.writeFile(m.root() + "/drive_c/Velmora/control/netonex.msi", "");
  const std::string upper = m.writeFile(m.root() + "/drive_c/Velmora/control/OTHER.MSI", "");
  const std::string script = m.writeFile(m.root() + "/drive_c/Velmora/config/root cert.reg", "");
  const std::string outside = m.writeFile(m.scratch() + "/pkg.msi", "");
  fs::permissions(outside, fs::perms::owner_exec, fs::perm_options::add);
  const std::string text = m.writeFile(m.scratch() + "/readme.txt", "");
  struct Case {
    std::string file, params, expected;
  } cases[] = {
      // The installer's "open": msiexec.exe /i "%1" %*
      {package, " /qn",
       "program=msiexec.exe\narg=/i\narg=C:\\Velmora\\control\\netonex.msi\narg=/qn\n"},
      {"C:\\velmora\\CONTROL\\netonex.msi", "/qn /norestart",
       "program=msiexec.exe\narg=/i\narg=C:\\Velmora\\control\\netonex.msi\narg=/qn\n"
       "arg=/norestart\n"},
      {upper, "", "program=msiexec.exe\narg=/i\narg=C:\\Velmora\\control\\OTHER.MSI\n"},
      {outside, "/qn", "program=msiexec.exe\narg=/i\narg=" + outside + "\narg=/qn\n"},
      // Registry scripts go to the registry editor, parameters after the script.
      {script, "", "program=regedit.exe\narg=C:\\Velmora\\config\\root cert.reg\n"},
      // Any other document goes to the desktop's opener.
      {text, "/qn", "program=xdg-open\narg=" + text + "\n"},
  };
  for (const Case& c : cases) {
    fs::remove(report);
    auto r = proc::shellOpen(c.file, c.params, m.scratch(), true);
    ASSERT_TRUE(r.ok) << c.file << " error " << r.error;
    EXPECT_EQ(waitForReport(report), c.expected + "hidden=1\ncwd=" + m.scratch() + "\n") << c.file;
  }

  // A document whose program is not installed is not opened.
  fs::remove(system32 + "/msiexec.exe");
  auto missing = proc::shellOpen(package, "/qn");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, 2);
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("CHILD_REPORT_NAME");
  unsetenv("CHILD_REPORT");
}

TEST(Processes, FoundByTheirFullExecutableName) {
  TempMachine m;
  setenv("CHILD_SLEEP_MS", "20000", 1);
  // Longer than the 15 characters the kernel keeps as the command name, and a name of this test
  // program's own.
  const std::string name = "FullNameProbe-" + std::to_string(::getpid()) + ".exe";
  const std::string exe = copyChild(m.scratch() + "/suite", name);
  auto r = proc::shellOpen(exe);
  unsetenv("CHILD_SLEEP_MS");
  ASSERT_TRUE(r.ok);
  int found = 0;
  for (int i = 0; i < 200 && !found; ++i) {
    found = proc::findByName(name);
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(found, r.pid);
  const std::string lower = platform::toLowerAscii(name);
  EXPECT_EQ(proc::findByName(lower), 0);
  EXPECT_EQ(proc::findByNameNoCase(lower), r.pid);
  bool ok = false;
  auto all = proc::list(&ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const proc::Entry& e) {
    return e.pid == r.pid && e.exePath == exe;
  }));
  ASSERT_TRUE(proc::terminate(r.pid));
  EXPECT_TRUE(waitUntilGone(r.pid));
  EXPECT_EQ(proc::findByName(name), 0);
  EXPECT_FALSE(proc::terminate(r.pid));
}

// Each emulated PC sees only the programs that work in its machine root, as another test or
// another suite on this computer runs programs of the same names in roots of their own.
TEST(Processes, OfAnotherMachineRootAreNotThisPcs) {
  TempMachine m;
  const std::string name = "RootProbe-" + std::to_string(::getpid()) + ".exe";
  const std::string exe = copyChild(m.scratch() + "/suite", name);
  auto startWith = [&](const std::string& environment) {
    return proc::shellOpen("/usr/bin/env", environment + " CHILD_SLEEP_MS=30000 " + exe).pid;
  };
  auto waitFound = [&](int pid) {
    for (int i = 0; i < 1000; ++i) {
      for (int found : proc::findAllByName(name))
        if (found == pid) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  const std::string otherRoot = m.scratch() + "/other-pc";
  const std::string home = m.scratch() + "/home";
  struct Case {
    const char* what;
    std::string environment;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"this root", "", true},
      {"this root written otherwise", "VELMORA_MACHINE_ROOT=" + m.root() + "/./", true},
      {"another root", "VELMORA_MACHINE_ROOT=" + otherRoot, false},
      {"the default root of another home", "-u VELMORA_MACHINE_ROOT -u XDG_DATA_HOME HOME=" + home,
       false},
  };
  std::vector<int> pids;
  for (const Case& c : cases) {
    pids.push_back(startWith(c.environment));
    ASSERT_NE(pids.back(), 0) << c.what;
  }
  // Each PC finds its own program, once it runs.
  platform::machine::setRoot(otherRoot);
  EXPECT_TRUE(waitFound(pids[2]));
  platform::machine::setRoot(home + "/.local/share/velmora-machine");
  EXPECT_TRUE(waitFound(pids[3]));
  platform::machine::setRoot(m.root());
  ASSERT_TRUE(waitFound(pids[0]));
  ASSERT_TRUE(waitFound(pids[1]));
  // And none of the others'.
  const std::vector<int> seen = proc::findAllByName(name);
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), pids[k]), cases[k].ours ? 1 : 0)
        << cases[k].what;
  }
  for (int pid : pids) proc::terminate(pid);
  for (int pid : pids) EXPECT_TRUE(waitUntilGone(pid));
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
