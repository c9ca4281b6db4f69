#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/testing/temp_machine.h"
#include "support/log.h"
#include "support/mutex.h"

namespace {

using platform::testing::TempMachine;

std::vector<std::string> Records(const std::string& file) {
  std::string text = TempMachine::readFile(file);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));  // an unterminated tail would be a torn record
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(Log, LogflagDecidesWhetherRecordsAreWritten) {
  struct Case {
    const char* cfg;  // nullptr: no configuration file at all
    bool written;
  };
  const Case cases[] = {
      {nullptr, true},
      {"[LOG_CFG]\n", true},
      {"[LOG_CFG]\nLOGFLAG=1\n", true},
      {"[log_cfg]\nlogflag=1\n", true},
      {"[LOG_CFG]\nLOGFLAG=0\n", false},
      {"[LOG_CFG]\nLOGFLAG=true\n", false},
      {"[LOG_CFG]\nLOGFLAG=\n", false},
      {"[LOG_CFG]\nLOGFLAG=11\n", false},
  };
  for (const Case& c : cases) {
    TempMachine machine;
    const std::string cfg = machine.scratch() + "/config/cfg.ini";
    if (c.cfg) machine.writeFile(cfg, c.cfg);
    const std::string folder = machine.scratch() + "/Velmora/log";
    platform::paths::makeDirs(machine.scratch() + "/Velmora");
    tarnwick::CLog log(cfg, folder);
    log.WriteLog("Function:Test::Flag | %s", "hello");
    EXPECT_TRUE(platform::paths::isDirectory(folder)) << (c.cfg ? c.cfg : "no file");
    EXPECT_EQ(platform::paths::exists(log.filePath()), c.written) << (c.cfg ? c.cfg : "no file");
  }
}

TEST(Log, RecordHasHeaderTextAndCrLf) {
  TempMachine machine;
  tarnwick::CLog log(machine.scratch() + "/none.ini", machine.scratch() + "/log");
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[64];
  std::snprintf(name, sizeof name, "httpServer_%04d-%02d-%02d.log", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday);
  EXPECT_EQ(log.filePath(), machine.scratch() + "/log/" + name);

  log.WriteLog("Function:CLocalHttpSvrDlg::StartServer | SSL Port = %d", 9690);
  log.Write("Function:A::B | second");
  std::string text = TempMachine::readFile(log.filePath());
  std::regex record(
      R"(\[(\d+)\] (\d{4})/([1-9]\d?)/([1-9]\d?) (\d{1,2}):(\d{1,2}):(\d{1,2}) (\d{1,3}) )"
      R"(Function:CLocalHttpSvrDlg::StartServer \| SSL Port = 9690\r\n)"
      R"(\[\d+\] [^\r\n]* Function:A::B \| second\r\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, record)) << text;
  EXPECT_EQ(std::stoi(m[1]), getpid());
  EXPECT_EQ(std::stoi(m[2]), tm.tm_year + 1900);
  // No leading zeros anywhere in the time fields.
  for (int i = 3; i <= 8; ++i) {
    EXPECT_TRUE(m[i].str() == "0" || m[i].str()[0] != '0') << m[i];
  }
}

TEST(Log, LongTextIsCutToTheBuffer) {
  TempMachine machine;
  tarnwick::CLog log(machine.scratch() + "/none.ini", machine.scratch() + "/log");
  std::string text(6000, 'x');
  log.WriteLog("%s", text.c_str());
  std::vector<std::string> lines = Records(log.filePath());
  ASSERT_EQ(lines.size(), 1u);
  std::size_t body = lines[0].find(' ', lines[0].find(' ', lines[0].find(' ') + 1) + 1);
  body = lines[0].find(' ', body + 1) + 1;  // after "[pid] date time ms "
  EXPECT_EQ(lines[0].substr(body), std::string(4999, 'x'));
}

TEST(Log, ThreadsNeverTearRecords) {
  TempMachine machine;
  tarnwick::CLog log(machine.scratch() + "/none.ini", machine.scratch() + "/log");
  constexpr int kThreads = 8, kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      std::string payload(300 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kRecords; ++i) log.WriteLog("Function:T::W | %d %s", t, payload.c_str());
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> lines = Records(log.filePath());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  std::regex line(R"(\[\d+\] [\d/]+ [\d:]+ \d+ Function:T::W \| (\d) ([a-h]+))");
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
    int t = std::stoi(m[1]);
    EXPECT_EQ(m[2].str(), std::string(300 + t, static_cast<char>('a' + t)));
  }
}

// Each thread serves requests of a few records each: every line is whole, a thread's records
// keep their call order, and a request's records stand together (one write) unless the log is
// set to write each record at once.
TEST(Log, RequestsKeepTheirRecordsTogetherAndInCallOrder) {
  struct Case {
    const char* cfg;
    bool together;
  };
  const Case cases[] = {
      {"[LOG_CFG]\r\nLOGFLAG=1\r\n", true},
      {"[LOG_CFG]\r\nLOGATONCE=1\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    TempMachine machine;
    const std::string cfg = machine.writeFile(machine.scratch() + "/cfg.ini", c.cfg);
    tarnwick::CLog log(cfg, machine.scratch() + "/log");
    EXPECT_EQ(log.writesAtOnce(), !c.together);
    constexpr int kThreads = 8, kRequests = 150, kRecords = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        const std::string payload(100 + 37 * t, static_cast<char>('a' + t));
        for (int r = 0; r < kRequests; ++r) {
          tarnwick::CLog::Request request(&log);
          for (int k = 0; k < kRecords; ++k)
            log.WriteLog("Function:T::W | %d %d %d %s", t, r, k, payload.c_str());
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::vector<std::string> lines = Records(log.filePath());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRequests * kRecords));
    std::regex line(R"(\[\d+\] [\d/]+ [\d:]+ \d+ Function:T::W \| (\d) (\d+) (\d) ([a-h]+))");
    std::map<int, int> next;  // per thread: the number of its records seen so far
    int previousThread = -1, previousStep = 0;
    for (const std::string& l : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
      const int t = std::stoi(m[1]), r = std::stoi(m[2]), k = std::stoi(m[3]);
      ASSERT_EQ(m[4].str(), std::string(100 + 37 * t, static_cast<char>('a' + t)));
      const int step = r * kRecords + k;
      ASSERT_EQ(step, next[t]++) << "thread " << t << " out of order";
      // Within a request, the next line is the request's next record.
      if (c.together && k > 0) {
        ASSERT_EQ(previousThread, t);
        ASSERT_EQ(previousStep, step - 1);
      }
      previousThread = t;
      previousStep = step;
    }
  }
}

// A request read on one thread (the loop) and served on another: what the first gathered comes
// first and goes out with the rest; gathered records that nobody takes up are still written.
TEST(Log, RecordsHandedOnWithTheRequestAreWrittenWithIt) {
  TempMachine machine;
  tarnwick::CLog log(machine.scratch() + "/none.ini", machine.scratch() + "/log");
  tarnwick::CLog::Gathered read;
  {
    tarnwick::CLog::Request loop(&log);
    log.WriteLog("Function:T::Loop | read");
    read = loop.Hand();
    log.WriteLog("Function:T::Loop | after the hand-over");  // outside a request: at once
  }
  ASSERT_EQ(Records(log.filePath()).size(), 1u);
  std::thread([&] {
    tarnwick::CLog::Request served(std::move(read));
    log.WriteLog("Function:T::Worker | served");
    EXPECT_EQ(Records(log.filePath()).size(), 1u) << "nothing goes out before the answer";
  }).join();
  std::vector<std::string> lines = Records(log.filePath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("after the hand-over"), std::string::npos);
  EXPECT_NE(lines[1].find("| read"), std::string::npos);
  EXPECT_NE(lines[2].find("| served"), std::string::npos);

  {
    tarnwick::CLog::Request loop(&log);
    log.WriteLog("Function:T::Loop | dropped");
    tarnwick::CLog::Gathered dropped = loop.Hand();
  }
  lines = Records(log.filePath());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[3].find("| dropped"), std::string::npos);

  // Taken up where this log does not gather (within a request of another log): written then,
  // not left behind to come after later records.
  tarnwick::CLog other(machine.scratch() + "/none.ini", machine.scratch() + "/other");
  {
    tarnwick::CLog::Request loop(&log);
    log.WriteLog("Function:T::Loop | taken up elsewhere");
    read = loop.Hand();
  }
  {
    tarnwick::CLog::Request outer(&other);
    tarnwick::CLog::Request served(std::move(read));
    lines = Records(log.filePath());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[4].find("| taken up elsewhere"), std::string::npos);
  }
}

// A request that takes long (a dialog, a token) does not keep its records back.
TEST(Log, ALongRequestHasItsRecordsWrittenWhileItRuns) {
  TempMachine machine;
  tarnwick::CLog log(machine.scratch() + "/none.ini", machine.scratch() + "/log");
  tarnwick::CLog::Request request(&log);
  log.WriteLog("Function:T::Long | waits for the user");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!platform::paths::exists(log.filePath()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> lines = Records(log.filePath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("waits for the user"), std::string::npos);
}

extern "C" void WriteGatheredAndEnd(int) {
  tarnwick::CLog::WriteGatheredAtCrash();
  ::_exit(3);
}

// The crash handler's part: what the crashing request logged before the fault is in the file.
TEST(Log, ACrashInTheMiddleOfARequestLeavesItsEarlierRecords) {
  TempMachine machine;
  const std::string folder = machine.scratch() + "/log";
  std::string path;
  {
    tarnwick::CLog probe(machine.scratch() + "/none.ini", folder);
    path = probe.filePath();
  }
  EXPECT_EXIT(
      {
        tarnwick::CLog log(machine.scratch() + "/none.ini", folder);
        struct sigaction sa {};
        sa.sa_handler = WriteGatheredAndEnd;
        ::sigaction(SIGSEGV, &sa, nullptr);
        tarnwick::CLog::Request request(&log);
        log.WriteLog("Function:T::Crash | first");
        log.WriteLog("Function:T::Crash | second");
        ::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(3), "");
  std::vector<std::string> lines = Records(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("| first"), std::string::npos);
  EXPECT_NE(lines[1].find("| second"), std::string::npos);
}

TEST(Log, ControlCharactersOfAValueCannotForgeARecord) {
  TempMachine machine;
  tarnwick::CLog log(machine.scratch() + "/none.ini", machine.scratch() + "/log");
  struct Case {
    std::string value;
    std::string logged;
  };
  const Case cases[] = {
      {"SHA256\r\n[1] 2026/1/1 0:0:0 0 Function:CLog::Write | FORGED",
       "SHA256\\r\\n[1] 2026/1/1 0:0:0 0 Function:CLog::Write | FORGED"},
      {"a\nb", "a\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("bell\a esc\x1b del\x7f", 15), "bell\\x07 esc\\x1B del\\x7F"},
      {"中文 stays", "中文 stays"},
  };
  for (const Case& c : cases) log.WriteLog("Function:Test::Alg | alg \"%s\"", c.value.c_str());
  std::vector<std::string> lines = Records(log.filePath());
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string tail = "Function:Test::Alg | alg \"" + cases[i].logged + "\"";
    EXPECT_EQ(lines[i].substr(lines[i].size() - std::min(lines[i].size(), tail.size())), tail)
        << lines[i];
  }
}

std::string DayFile(const std::string& folder, int day) {
  char name[64];
  std::snprintf(name, sizeof name, "%s/httpServer_2001-01-%02d.log", folder.c_str(), day);
  return name;
}

TEST(Log, FolderIsKeptWithinItsBoundOldestDayFirst) {
  TempMachine machine;
  const std::string folder = machine.scratch() + "/log";
  const std::string cfg = machine.writeFile(machine.scratch() + "/cfg.ini",
                                            "[LOG_CFG]\r\nLOGFLAG=1\r\nLOGMAXSIZE=1\r\n");
  platform::paths::makeDirs(folder);
  // Three old days of 400 KiB each and a file that is not a day's log: 1.2 MiB of days.
  for (int day = 1; day <= 3; ++day)
    machine.writeFile(DayFile(folder, day), std::string(400 << 10, 'o'));
  const std::string other = machine.writeFile(folder + "/notes.txt", std::string(300 << 10, 'n'));

  tarnwick::CLog log(cfg, folder);
  EXPECT_EQ(log.maxFolderBytes(), 1u << 20);
  EXPECT_FALSE(platform::paths::exists(DayFile(folder, 1))) << "the oldest day goes first";
  EXPECT_TRUE(platform::paths::exists(DayFile(folder, 2)));
  EXPECT_TRUE(platform::paths::exists(DayFile(folder, 3)));

  // Requests of ten records each, as the agent writes them.
  const std::string record(900, 'r');
  for (int i = 0; i < 3000; i += 10) {
    tarnwick::CLog::Request request(&log);
    for (int k = i; k < i + 10; ++k) log.WriteLog("Function:Test::Fill | %d %s", k, record.c_str());
  }
  auto daysSize = [&] {
    std::uint64_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (tarnwick::CLog::IsDayFileName(e.path().filename().string())) total += e.file_size();
    }
    return total;
  };
  // About 2.8 MiB were written: the old days went, then today's earlier records went to the
  // day's second file, never far past the bound; the other file is not the logger's to remove.
  EXPECT_FALSE(platform::paths::exists(DayFile(folder, 2)));
  EXPECT_FALSE(platform::paths::exists(DayFile(folder, 3)));
  EXPECT_LE(daysSize(), (1u << 20) + (64u << 10));
  EXPECT_TRUE(platform::paths::exists(other));
  // The day's earlier part and its current file hold one run of whole records up to the last,
  // nothing cut between them.
  const std::string earlierPath =
      folder + "/" +
      tarnwick::CLog::EarlierPartName(std::filesystem::path(log.filePath()).filename().string());
  EXPECT_TRUE(
      tarnwick::CLog::IsDayFileName(std::filesystem::path(earlierPath).filename().string()));
  std::vector<std::string> lines = Records(earlierPath);
  ASSERT_FALSE(lines.empty()) << "the day's earlier records are kept";
  const std::size_t inEarlier = lines.size();
  for (const std::string& l : Records(log.filePath())) lines.push_back(l);
  ASSERT_GT(lines.size(), inEarlier);
  const std::regex line(R"(\[\d+\] [\d/]+ [\d:]+ \d+ Function:Test::Fill \| (\d+) r{900})");
  int expected = -1;
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l.substr(0, 80);
    if (expected >= 0) {
      ASSERT_EQ(std::stoi(m[1]), expected);
    }
    expected = std::stoi(m[1]) + 1;
  }
  EXPECT_EQ(expected, 3000);

  // The default bound is 50 MB; 0 turns it off.
  EXPECT_EQ(tarnwick::CLog(machine.scratch() + "/none.ini", folder).maxFolderBytes(), 50u << 20);
  machine.writeFile(cfg, "[LOG_CFG]\r\nLOGMAXSIZE=0\r\n");
  EXPECT_EQ(tarnwick::CLog(cfg, folder).maxFolderBytes(), 0u);
}

// The watchdog logs into the agent's folder under a name of its own: each program's bound removes
// only its own old days.
TEST(Log, ALoggerOfAnotherStemKeepsToItsOwnDayFiles) {
  TempMachine machine;
  const std::string folder = machine.scratch() + "/log";
  const std::string cfg = machine.writeFile(machine.scratch() + "/cfg.ini",
                                            "[LOG_CFG]\r\nLOGFLAG=1\r\nLOGMAXSIZE=1\r\n");
  platform::paths::makeDirs(folder);
  const std::string agentDay = machine.writeFile(DayFile(folder, 1), std::string(900 << 10, 'a'));
  const std::string ownDay =
      machine.writeFile(folder + "/httpServerProtect_2001-01-01.log", std::string(900 << 10, 'p'));
  const std::string ownDay2 =
      machine.writeFile(folder + "/httpServerProtect_2001-01-02.log", std::string(900 << 10, 'p'));

  tarnwick::CLog log(cfg, folder, "httpServerProtect");
  log.WriteLog("Function:Test::Stem | %s", "hello");
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[64];
  std::strftime(name, sizeof name, "/httpServerProtect_%Y-%m-%d.log", &tm);
  EXPECT_EQ(log.filePath(), folder + name);
  ASSERT_EQ(Records(log.filePath()).size(), 1u);
  EXPECT_NE(Records(log.filePath())[0].find("Function:Test::Stem | hello"), std::string::npos);
  EXPECT_FALSE(platform::paths::exists(ownDay)) << "its own oldest day goes";
  EXPECT_TRUE(platform::paths::exists(ownDay2));
  EXPECT_TRUE(platform::paths::exists(agentDay)) << "the agent's days are not its to remove";

  EXPECT_TRUE(
      tarnwick::CLog::IsDayFileName("httpServerProtect_2024-03-02.log", "httpServerProtect"));
  EXPECT_FALSE(tarnwick::CLog::IsDayFileName("httpServerProtect_2024-03-02.log"));
  EXPECT_FALSE(tarnwick::CLog::IsDayFileName("httpServer_2024-03-02.log", "httpServerProtect"));
}

// Records written at once look at the file for each; a request looks once, when its records go
// out: a file moved before or during a request is opened again for that request's records.
TEST(Log, RecordsFollowTheFileWhenItOrItsFolderIsRemovedOrRenamed) {
  TempMachine machine;
  const std::string folder = machine.scratch() + "/Velmora/log";
  platform::paths::makeDirs(folder);
  tarnwick::CLog log(machine.scratch() + "/none.ini", folder);
  const std::string path = log.filePath();
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"file removed", [&] { fs::remove(path); }},
      {"file renamed", [&] { fs::rename(path, path + ".old"); }},
      {"folder removed", [&] { fs::remove_all(folder); }},
      {"folder renamed", [&] { fs::rename(folder, folder + ".old"); }},
  };
  enum Mode { kAtOnce, kBetweenRequests, kDuringARequest };
  for (Mode mode : {kAtOnce, kBetweenRequests, kDuringARequest}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
      {
        std::unique_ptr<tarnwick::CLog::Request> before;
        if (mode != kAtOnce) before = std::make_unique<tarnwick::CLog::Request>(&log);
        log.WriteLog("Function:Test::Before | %s", c.name);
      }
      ASSERT_TRUE(platform::paths::exists(path));
      {
        std::unique_ptr<tarnwick::CLog::Request> after;
        if (mode != kAtOnce) after = std::make_unique<tarnwick::CLog::Request>(&log);
        if (mode == kDuringARequest) log.WriteLog("Function:Test::After | %s begins", c.name);
        c.act();
        log.WriteLog("Function:Test::After | %s", c.name);
        log.WriteLog("Function:Test::After | %s again", c.name);
      }
      std::vector<std::string> lines = Records(path);
      ASSERT_EQ(lines.size(), mode == kDuringARequest ? 3u : 2u);
      EXPECT_NE(lines.back().find(std::string("Function:Test::After | ") + c.name + " again"),
                std::string::npos);
      fs::remove_all(folder + ".old");
      fs::remove(path + ".old");
      fs::remove(path);
    }
  }
}

// Whatever the umask, and whatever rights an older folder and day's file had, only the agent's
// user may read the records, in the folder made at start and in the one made again after a removal.
TEST(Log, FolderAndFilesAreTheUsersAlone) {
  TempMachine machine;
  const std::string fresh = machine.scratch() + "/fresh/log";
  const std::string older = machine.scratch() + "/older/log";
  platform::paths::makeDirs(older);
  const mode_t umaskBefore = ::umask(0);
  ::chmod(older.c_str(), 0777);
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  for (const std::string& folder : {fresh, older}) {
    SCOPED_TRACE(folder);
    tarnwick::CLog log(machine.scratch() + "/none.ini", folder);
    if (folder == older) {
      machine.writeFile(log.filePath(), "");
      ::chmod(log.filePath().c_str(), 0666);
    }
    log.WriteLog("Function:Test::Rights | first");
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(log.filePath()), 0600);
    std::filesystem::remove_all(folder);
    log.WriteLog("Function:Test::Rights | again");
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(log.filePath()), 0600);
  }
  ::umask(umaskBefore);
}

TEST(Mutex, BoundedWaitReentryAndForeignRelease) {
  tarnwick::Mutex m;
  EXPECT_EQ(m.Wait(10), tarnwick::Mutex::kFailed);  // not created yet
  ASSERT_TRUE(m.Create());
  ASSERT_EQ(m.Wait(10), tarnwick::Mutex::kObtained);
  EXPECT_EQ(m.Wait(10), tarnwick::Mutex::kObtained);  // the holder may take it again

  tarnwick::Mutex::WaitResult other = tarnwick::Mutex::kObtained;
  std::thread([&] {
    other = m.Wait(50);
    m.Release();  // not the holder: must not free the mutex under the owner
  }).join();
  EXPECT_EQ(other, tarnwick::Mutex::kTimedOut);

  m.Release();
  std::thread([&] { other = m.Wait(50); }).join();
  EXPECT_EQ(other, tarnwick::Mutex::kTimedOut);  // still held once
  m.Release();
  std::thread([&] {
    other = m.Wait(50);
    m.Release();
  }).join();
  EXPECT_EQ(other, tarnwick::Mutex::kObtained);
  m.Close();
  EXPECT_FALSE(m.IsCreated());
}

}  // namespace
