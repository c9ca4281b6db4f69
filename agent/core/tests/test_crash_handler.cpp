// The crash handler ends the process, so each crash runs in a forked child of its own (a death
// test in its default style, which keeps the socket pair made before it); the parent reads what
// the child left on the socket and in the dump folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crash_handler.h"
#include "core/parse_request.h"
#include "handlers/handler_frame.h"
#include "platform/testing/temp_machine.h"
#include "request_exchange.h"

namespace {

namespace fs = std::filesystem;
using coretest::Answer;

// {"method":"SOF_GetVersion"} as a message of one part.
const char kVersionGet[] =
    "GET /?sort=0&total=1&sn=crash&part=eyJtZXRob2QiOiJTT0ZfR2V0VmVyc2lvbiJ9&callback=page.cb "
    "HTTP/1.1\r\n\r\n";

void CrashNow(const char*) { ::raise(SIGSEGV); }

std::string TodaysDumpName() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return DumpFileName(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

class CrashHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    dumps_ = machine_.scratch() + "/dumps/";
    fs::create_directories(dumps_);
  }
  void TearDown() override {
    if (sv_[0] >= 0) ::close(sv_[0]);
    if (sv_[1] >= 0) ::close(sv_[1]);
  }
  // What the child wrote on its end of the socket pair, once it has ended.
  Answer ChildAnswer() {
    ::close(sv_[0]);
    sv_[0] = -1;
    std::string raw;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(sv_[1], buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
    return coretest::ParseAnswer(raw);
  }

  platform::testing::TempMachine machine_;
  int sv_[2] = {-1, -1};
  std::string dumps_;
};

TEST(CrashDump, FileNameOfTheDay) {
  EXPECT_EQ(DumpFileName(2024, 3, 5), "Tarnwick_dum_2024-03-05.dmp");
  EXPECT_EQ(DumpFileName(1999, 12, 31), "Tarnwick_dum_1999-12-31.dmp");
}

// The handler crashes while the page waits for its answer: the page still gets the failure answer,
// in its callback.
TEST_F(CrashHandler, RequestWhoseHandlerCrashesGetsTheFailureAnswer) {
  EXPECT_EXIT(
      {
        InstallCrashHandler(dumps_);
        handlers::SetStartObserver(CrashNow);
        CParseRequest request(nullptr, sv_[0], false);
        request.ParseGetMsg(kVersionGet);
      },
      ::testing::ExitedWithCode(128 + SIGSEGV), "");
  Answer a = ChildAnswer();
  ASSERT_TRUE(a.ok) << a.raw;
  EXPECT_EQ(a.callback, "page.cb");
  EXPECT_EQ(a.json["ErrorCode"], 8000);
  EXPECT_EQ(a.json["ErrorMsg"], "服务连接错误，请重新尝试");
  EXPECT_EQ(a.json["Result"], 0);
  EXPECT_EQ(a.json["Status"], 0);  // a failure never reports success
  EXPECT_EQ(a.trailer, "\r\n");    // one answer, nothing after it
}

// A request that has written its own answer is no longer the handler's: no second answer follows.
TEST_F(CrashHandler, AnsweredRequestIsLeftAlone) {
  EXPECT_EXIT(
      {
        InstallCrashHandler(dumps_);
        CParseRequest request(nullptr, sv_[0], false);
        request.ParseGetMsg(kVersionGet);
        ::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(128 + SIGSEGV), "");
  Answer a = ChildAnswer();
  ASSERT_TRUE(a.ok) << a.raw;
  EXPECT_EQ(a.json["Status"], 1) << a.raw;
  EXPECT_EQ(a.trailer, "\r\n") << a.raw;
}

// One report a day: a later crash replaces the day's file.
TEST_F(CrashHandler, DumpOfTheDayHoldsTheLastCrash) {
  const std::string dayBefore = TodaysDumpName();
  EXPECT_EXIT(
      {
        InstallCrashHandler(dumps_);
        ::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(128 + SIGSEGV), "");
  EXPECT_EXIT(
      {
        InstallCrashHandler(dumps_);
        ::raise(SIGBUS);
      },
      ::testing::ExitedWithCode(128 + SIGBUS), "");
  const std::string dayAfter = TodaysDumpName();
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dumps_)) {
    files.push_back(e.path().filename().string());
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0] == dayBefore || files[0] == dayAfter) << files[0];
  const std::string report = platform::testing::TempMachine::readFile(dumps_ + files[0]);
  EXPECT_NE(report.find("signal: 7 (SIGBUS)"), std::string::npos) << report;
  EXPECT_EQ(report.find("SIGSEGV"), std::string::npos) << report;
  EXPECT_NE(report.find("backtrace:"), std::string::npos) << report;
}

}  // namespace
