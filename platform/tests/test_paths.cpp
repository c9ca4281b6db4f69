#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/testing/temp_machine.h"

namespace fs = std::filesystem;
using platform::testing::TempMachine;
namespace paths = platform::paths;

TEST(Paths, WindowsPathsMapIntoTheMachineRoot) {
  TempMachine m;
  fs::create_directories(m.root() + "/drive_c/Program Files/Velmora/Config");
  m.writeFile(m.root() + "/drive_c/Program Files/Velmora/Config/Cfg.ini", "x");
  struct Case {
    const char* windows;
    std::string native;
  } cases[] = {
      {"C:\\Program Files\\Velmora\\Config\\Cfg.ini",
       m.root() + "/drive_c/Program Files/Velmora/Config/Cfg.ini"},
      // letter case is ignored for what exists and kept for what does not
      {"c:\\PROGRAM FILES\\velmora\\config\\CFG.INI",
       m.root() + "/drive_c/Program Files/Velmora/Config/Cfg.ini"},
      {"C:/program files/velmora/New Folder/File.txt",
       m.root() + "/drive_c/Program Files/Velmora/New Folder/File.txt"},
      {"C:\\Windows\\System32\\regedit.exe", m.root() + "/drive_c/windows/system32/regedit.exe"},
      {"D:\\data\\x", m.root() + "/drive_d/data/x"},
      {"C:\\", m.root() + "/drive_c"},
      {"C:\\a\\..\\..\\..\\windows", m.root() + "/drive_c/windows"},
      {"\\windows\\syswow64", m.root() + "/drive_c/windows/syswow64"},
      {"/usr/bin/env", "/usr/bin/env"},
      {"/opt/suite/config\\cfg.ini", "/opt/suite/config/cfg.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::toNative(c.windows), c.native) << c.windows;
}

TEST(Paths, RelativePathsJoinTheProgramFolder) {
  TempMachine m;
  const std::string dir = paths::programDir();
  EXPECT_EQ(dir, fs::canonical("/proc/self/exe").parent_path().string());
  EXPECT_EQ(paths::toNative("config\\cfg.ini"), dir + "/config/cfg.ini");
  EXPECT_EQ(paths::toNativeFrom(m.scratch(), "a\\b.txt"), m.scratch() + "/a/b.txt");
}

TEST(Paths, ToWindowsReversesTheMapping) {
  TempMachine m;
  EXPECT_EQ(paths::toWindows(m.root() + "/drive_c/Program Files/X/y.dll"),
            "C:\\Program Files\\X\\y.dll");
  EXPECT_EQ(paths::toWindows(m.root() + "/drive_c"), "C:\\");
  EXPECT_EQ(paths::toWindows("/opt/suite/Tarnwick.exe"), "/opt/suite/Tarnwick.exe");
  EXPECT_EQ(paths::toWindows(m.root() + "/drive_cx/y"), m.root() + "/drive_cx/y");
}

TEST(Paths, EnvironmentExpansionUsesTheEmulatedFolders) {
  TempMachine m;
  const std::string user = platform::machine::userName();
  EXPECT_EQ(paths::expandEnvironment("%SystemRoot%\\system32\\x.dll"),
            "C:\\windows\\system32\\x.dll");
  EXPECT_EQ(paths::expandEnvironment("%APPDATA%\\Velmora"),
            "C:\\Users\\" + user + "\\AppData\\Roaming\\Velmora");
  EXPECT_EQ(paths::expandEnvironment("100%"), "100%");
  EXPECT_EQ(paths::expandEnvironment("%NO_SUCH_VAR_XYZ%\\a"), "%NO_SUCH_VAR_XYZ%\\a");
  EXPECT_EQ(paths::expandEnvironment("50% of %NO_SUCH% and %windir%"),
            "50% of %NO_SUCH% and C:\\windows");
}

TEST(KnownFolders, LieInsideTheMachineAndFollowItsFacts) {
  TempMachine m;
  using platform::knownfolders::Folder;
  namespace kf = platform::knownfolders;
  const std::string roaming = kf::path(Folder::RoamingAppData);
  EXPECT_EQ(roaming,
            m.root() + "/drive_c/users/" + platform::machine::userName() + "/AppData/Roaming");
  EXPECT_TRUE(fs::is_directory(roaming));
  EXPECT_EQ(kf::path(Folder::System32), m.root() + "/drive_c/windows/system32");
  EXPECT_EQ(kf::systemDirFor32BitProcess(), m.root() + "/drive_c/windows/syswow64");
  EXPECT_EQ(kf::windowsPath(Folder::ProgramFilesX86), "C:\\Program Files (x86)");

  platform::machine::Facts f = platform::machine::facts();
  f.is64Bit = false;
  ASSERT_TRUE(platform::machine::writeFacts(f));
  EXPECT_EQ(kf::systemDirFor32BitProcess(), m.root() + "/drive_c/windows/system32");
  EXPECT_EQ(kf::windowsPath(Folder::ProgramFilesX86), "C:\\Program Files");
}

TEST(Machine, InitIsIdempotentAndKeepsFacts) {
  TempMachine m;
  EXPECT_TRUE(fs::is_directory(m.root() + "/registry"));
  EXPECT_EQ(fs::status(m.root() + "/ipc").permissions() & fs::perms::all, fs::perms::owner_all);
  platform::machine::Facts f;
  f.elevated = false;
  f.deviceSource = "real";
  ASSERT_TRUE(platform::machine::writeFacts(f));
  ASSERT_TRUE(platform::machine::init(m.root()));
  const auto again = platform::machine::facts();
  EXPECT_FALSE(again.elevated);
  EXPECT_EQ(again.deviceSource, "real");
  EXPECT_TRUE(again.is64Bit);
}

TEST(Machine, RootComesFromTheEnvironment) {
  TempMachine m;
  EXPECT_EQ(platform::machine::root(), m.root());
  EXPECT_STREQ(std::getenv("VELMORA_MACHINE_ROOT"), m.root().c_str());
}

// Threads that looked the root up before keep no old one: once setRoot has returned, every thread
// finds the new root at its next look-up.
TEST(Machine, EveryThreadFindsTheRootSetAnewAtItsNextLookUp) {
  TempMachine m;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::mutex mutex;
  std::condition_variable moved;
  int round = 0;
  int answered = 0;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 1; r <= kRounds; ++r) {
        // Looked up before the move as well, so that each thread holds the root of the round
        // before.
        platform::machine::root();
        std::unique_lock<std::mutex> lock(mutex);
        moved.wait(lock, [&] { return round >= r; });
        lock.unlock();
        const std::string root = platform::machine::root();
        lock.lock();
        seen[t].push_back(root);
        ++answered;
        moved.notify_all();
      }
    });
  }
  for (int r = 1; r <= kRounds; ++r) {
    const std::string dir = m.scratch() + "/root" + std::to_string(r % 2);
    platform::machine::setRoot(dir);
    std::unique_lock<std::mutex> lock(mutex);
    round = r;
    moved.notify_all();
    moved.wait(lock, [&] { return answered == r * kThreads; });
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t].back(), dir) << "round " << r;
  }
  for (std::thread& t : threads) t.join();
  platform::machine::setRoot(m.root());
  EXPECT_EQ(platform::machine::root(), m.root());
}
