#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crashreport.h"
#include "platform/testing/temp_machine.h"

using platform::testing::TempMachine;

namespace {

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

TEST(CrashReport, NameCarriesTheLocalTimeToTheMillisecond) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 6;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 2;
  EXPECT_EQ(platform::crash::reportName("Velmora_", t, 47), "Velmora_2024_05_06_090502_047.dmp");
  t.tm_year = 2031 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  EXPECT_EQ(platform::crash::reportName("X", t, 999), "X2031_12_31_235959_999.dmp");
}

// A fault and a kill with a fatal signal each leave one report, and the program still ends by
// that signal, as it would without the handler.
TEST(CrashReport, FatalSignalLeavesTheReportAndKeepsItsDefaultEnd) {
  for (int sig : {SIGSEGV, SIGABRT}) {
    TempMachine m;
    const std::string folder = m.scratch() + "/dumps";
    const time_t before = time(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::crash::installReport(folder, "Velmora_");
      if (sig == SIGSEGV) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
      }
      raise(sig);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
    const std::vector<std::string> files = filesIn(folder);
    ASSERT_EQ(files.size(), 1u) << sig;
    EXPECT_TRUE(
        std::regex_match(files[0], std::regex(R"(Velmora_\d{4}_\d\d_\d\d_\d{6}_\d{3}\.dmp)")))
        << files[0];
    std::tm local{};
    localtime_r(&before, &local);
    char day[16];
    strftime(day, sizeof day, "%Y_%m_%d", &local);
    EXPECT_EQ(files[0].substr(8, 10), day);
    std::ifstream in(folder + "/" + files[0]);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("signal: " + std::to_string(sig) +
                              (sig == SIGSEGV ? " (SIGSEGV)" : " (SIGABRT)")),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("backtrace:\n"), std::string::npos);
    EXPECT_NE(text.str().find("modules:\n"), std::string::npos);
  }
}
