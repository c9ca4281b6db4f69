/*
 * Exercises windows that are found by title and reached through sockets in the ipc folder under
 * the TempMachine's root. A window is opened with a handler; its thread polls fd() and calls
 * dispatch(), and what the handler returns comes back to the sender as the result. ServedWindow
 * runs that loop on a separate thread, while other tests keep the window on the test's own thread
 * or leave it undispatched, to see direct calls, nested sends and timeouts. Each TempMachine is
 * made before the windows of its test and so outlives them.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/paths.h"
#include "platform/testing/temp_machine.h"
#include "platform/winerror.h"
#include "platform/winmsg.h"

namespace fs = std::filesystem;
namespace wm = platform::winmsg;
using platform::testing::TempMachine;
using Clock = std::chrono::steady_clock;

namespace {

// A window served on a thread of its own, as a program's GUI thread serves it.
class ServedWindow {
 public:
  ServedWindow(const std::string& title, wm::Handler handler) {
    // A local that the thread refers to: the constructor must not return before the thread has
    // stored 1 (open) or 2 (failed), its last use of it. The title and the handler are copied
    // because the thread goes on needing them.
    std::atomic<int> state{0};
    thread_ = std::thread([&, title, handler] {
      // Made, served and destroyed on this one thread, because a window treats sends from its own
      // thread differently from those of others.
      wm::Window w(title);
      state = w.open(handler) ? 1 : 2;
      while (!stop_) {
        pollfd p{w.fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) w.dispatch();
      }
    });
    while (state == 0) std::this_thread::yield();
    opened_ = state == 1;
  }
  ~ServedWindow() {
    // The loop sees this after its current poll, at most about 50 ms later, or once a running
    // handler returns. Without the join, destroying the running thread object would end the
    // program.
    stop_ = true;
    thread_.join();
  }
  bool opened() const { return opened_; }

 private:
  std::atomic<bool> stop_{false};
  // Needs no atomic: the constructor sets it from `state`, and the serving thread does not touch
  // it.
  bool opened_ = false;
  std::thread thread_;
};

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(WindowMessages, WindowsAreFoundByExactTitleWhileOpen) {
  TempMachine m;
  // Titles that would be awkward as plain file names: one with a slash and a percent sign, one
  // with a leading dot, one of 300 bytes where common file systems allow 255, and an empty one.
  const std::vector<std::string> titles = {"Velmora", "数字证书助手",        "a/b%c",
                                           ".hidden", std::string(300, 'x'), ""};
  std::vector<std::unique_ptr<wm::Window>> windows;
  for (const std::string& t : titles) {
    windows.push_back(std::make_unique<wm::Window>(t));
    std::string error;
    ASSERT_TRUE(windows.back()->open([](const wm::Message&) { return 0; }, &error)) << error;
  }
  for (const std::string& t : titles) EXPECT_TRUE(wm::findWindow(t)) << t;
  // Wrong case, a trailing blank and mere beginnings of open titles must all miss.
  for (const char* t : {"velmora", "Velmora ", "a", "数字证书"})
    EXPECT_FALSE(wm::findWindow(t)) << t;
  std::vector<std::string> sorted = titles;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(wm::windowTitles(), sorted);
  EXPECT_EQ(fs::status(m.root() + "/ipc").permissions() & fs::perms::all, fs::perms::owner_all);

  // A title is one window's while it is open.
  wm::Window second("Velmora");
  std::string error;
  EXPECT_FALSE(second.open([](const wm::Message&) { return 0; }, &error));
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  // close() frees the title although the Window object lives on, and the object refused above can
  // then be opened after all.
  windows[0]->close();
  EXPECT_FALSE(wm::findWindow("Velmora"));
  EXPECT_TRUE(second.open([](const wm::Message&) { return 0; }));
  EXPECT_TRUE(wm::findWindow("Velmora"));
}

TEST(WindowMessages, SendCarriesBytesAndSenderAndBringsTheResultBack) {
  TempMachine m;
  std::thread::id handlerThread;
  wm::Message seen;
  ServedWindow w("Receiver", [&](const wm::Message& msg) {
    handlerThread = std::this_thread::get_id();
    seen = msg;
    return int64_t(msg.data.size()) * 10;
  });
  ASSERT_TRUE(w.opened());
  // The length carries the string past its embedded NUL: 7 bytes, the NUL, 5 for "tail " and 6 for
  // the two characters make 19, which the handler turns into 190.
  const std::string bytes("over_ok\0tail 证书", 19);
  int64_t result = 0;
  ASSERT_EQ(wm::sendCopyData("Receiver", bytes, 5000, &result), platform::kErrorSuccess);
  EXPECT_EQ(result, 190);
  EXPECT_EQ(seen.msg, wm::kWmCopyData);
  EXPECT_EQ(seen.data, bytes);
  EXPECT_EQ(seen.sender.pid, ::getpid());
  EXPECT_EQ(seen.sender.uid, ::geteuid());
  // The sender's program is given as a resolved path, so the link in /proc is resolved before
  // comparing.
  EXPECT_EQ(seen.sender.exe, fs::canonical("/proc/self/exe").string());
  EXPECT_NE(handlerThread, std::this_thread::get_id());

  EXPECT_EQ(wm::postMessage("Receiver", wm::kWmSecondStart, 7), platform::kErrorSuccess);
  const auto start = Clock::now();
  while (seen.msg != wm::kWmSecondStart && msSince(start) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(seen.msg, wm::kWmSecondStart);
  EXPECT_EQ(seen.wParam, 7u);
}

TEST(WindowMessages, ASendFromTheWindowsOwnThreadCallsItsHandlerDirectly) {
  TempMachine m;
  wm::Window w("Own");
  std::thread::id handlerThread;
  ASSERT_TRUE(w.open([&](const wm::Message& msg) {
    handlerThread = std::this_thread::get_id();
    return int64_t(msg.data == "x" ? 42 : -1);
  }));
  int64_t result = 0;
  // Nobody dispatches: only a direct call can answer.
  ASSERT_EQ(wm::sendCopyData("Own", "x", 1000, &result), platform::kErrorSuccess);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST(WindowMessages, AMissingWindowFailsAtOnceAndASilentOneWithinTheBound) {
  TempMachine m;
  auto start = Clock::now();
  EXPECT_EQ(wm::sendCopyData("Nobody", "x", 60000), platform::kErrorInvalidWindowHandle);
  EXPECT_EQ(wm::postMessage("Nobody", wm::kWmSecondStart), platform::kErrorInvalidWindowHandle);
  // Far below the 60000 ms allowed to the send, so the failure came from the missing window and
  // not from a timeout.
  EXPECT_LT(msSince(start), 5000);

  // Open, but its thread never looks at it.
  std::atomic<bool> stop{false};
  std::atomic<bool> open{false};
  std::thread owner([&] {
    wm::Window w("Silent");
    open = w.open([](const wm::Message&) { return 0; });
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!open) std::this_thread::yield();
  start = Clock::now();
  EXPECT_EQ(wm::sendCopyData("Silent", "x", 300), platform::kErrorTimeout);
  // Shows that the send really waited; 10 ms of slack are left below the 300 asked for.
  EXPECT_GE(msSince(start), 290);
  stop = true;
  owner.join();
}

TEST(WindowMessages, TwoWindowsAnswerEachOtherWhileASendWaits) {
  TempMachine m;
  // The repair program's handler answers the sender's own window before its send returns; the
  // sender's thread takes that answer while it waits.
  std::vector<std::string> answers;
  // This thread owns the window and is the one blocked in the send to "Repair" below. "0" goes
  // out, the repair handler sends "0_ok" and "over_ok" back, and both are handled here during the
  // wait; only then does the handler return 1. Were they not taken while waiting, the nested sends
  // would run into their 5000 ms bound. As the handler runs on this thread, `answers` needs no
  // lock.
  wm::Window assistant("Assistant");
  ASSERT_TRUE(assistant.open([&](const wm::Message& msg) {
    answers.push_back(msg.data);
    return 0;
  }));
  ServedWindow repair("Repair", [](const wm::Message& msg) {
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a handler that
    // returns a result cannot do.
    EXPECT_EQ(wm::sendCopyData("Assistant", msg.data + "_ok", 5000), platform::kErrorSuccess);
    EXPECT_EQ(wm::sendCopyData("Assistant", "over_ok", 5000), platform::kErrorSuccess);
    return 1;
  });
  ASSERT_TRUE(repair.opened());
  int64_t result = 0;
  ASSERT_EQ(wm::sendCopyData("Repair", "0", 5000, &result), platform::kErrorSuccess);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(answers, (std::vector<std::string>{"0_ok", "over_ok"}));
}

TEST(WindowMessages, AStaleSocketIsNoWindowAndIsCleaned) {
  TempMachine m;
  // What a killed program leaves: its socket, no longer listened on, and a lock nobody holds.
  const std::string socketPath = m.root() + "/ipc/Gone.win";
  m.writeFile(m.root() + "/ipc/Gone.lock", "Gone");
  {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path is a fixed array, so the path with its terminating NUL must fit before it is
    // copied.
    ASSERT_LT(socketPath.size(), sizeof(a.sun_path));
    std::strcpy(a.sun_path, socketPath.c_str());
    // bind creates the socket file, and closing the descriptor does not remove it; that is how the
    // stale file comes about.
    ASSERT_EQ(::bind(s, (sockaddr*)&a, sizeof(a)), 0);
    ::close(s);
  }
  ASSERT_TRUE(fs::exists(socketPath));
  EXPECT_EQ(wm::sendCopyData("Gone", "x", 1000), platform::kErrorInvalidWindowHandle);
  EXPECT_FALSE(wm::findWindow("Gone"));
  // The file was there before the send and the lookup, so one of these two has removed it.
  EXPECT_FALSE(fs::exists(socketPath));
  EXPECT_TRUE(wm::windowTitles().empty());
  wm::Window again("Gone");
  // The leftover lock file does not keep the title taken, since what counts is whether a process
  // holds the lock.
  EXPECT_TRUE(again.open([](const wm::Message&) { return 0; }));
}

TEST(WindowMessages, AWindowAdmitsOnlyTheSendersItsCheckPasses) {
  TempMachine m;
  std::atomic<int> handled{0};
  // Filled on the owner's thread and read only after the join, so it needs no lock.
  std::vector<pid_t> refused;
  std::atomic<bool> stop{false}, open{false};
  std::thread owner([&] {
    wm::Window w("Picky");
    // The check is set before open(), so no message can arrive unchecked. The test program does
    // not lie in "/nowhere", so its own send is refused.
    w.setSenderCheck([](const wm::Sender& s) { return wm::senderFromFolder(s, "/nowhere"); },
                     [&](const wm::Sender& s) { refused.push_back(s.pid); });
    open = w.open([&](const wm::Message&) { return ++handled; });
    while (!stop) {
      pollfd p{w.fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) w.dispatch();
    }
  });
  while (!open) std::this_thread::yield();
  EXPECT_EQ(wm::sendCopyData("Picky", "-closeApp", 5000), platform::kErrorAccessDenied);
  stop = true;
  owner.join();
  EXPECT_EQ(handled, 0);
  // One send, one report: the second callback gets the refused sender.
  EXPECT_EQ(refused, std::vector<pid_t>{::getpid()});
  // A send from the window's own thread is checked as well.
  wm::Window own("PickyOwn");
  own.setSenderCheck([](const wm::Sender&) { return false; });
  ASSERT_TRUE(own.open([&](const wm::Message&) { return ++handled; }));
  EXPECT_EQ(wm::sendCopyData("PickyOwn", "x", 1000), platform::kErrorAccessDenied);
  EXPECT_EQ(handled, 0);

  const wm::Sender suite{1, 0, platform::paths::programDir() + "/VelmoraCheck.exe"};
  EXPECT_TRUE(wm::senderFromFolder(suite, platform::paths::programDir()));
  // Folders are compared after normalising, so "/./" makes no difference.
  EXPECT_TRUE(wm::senderFromFolder(suite, platform::paths::programDir() + "/./"));
  EXPECT_FALSE(wm::senderFromFolder(suite, platform::paths::programDir() + "/sub"));
  // A sender whose program is unknown belongs to no folder.
  EXPECT_FALSE(wm::senderFromFolder({1, 0, ""}, platform::paths::programDir()));
  // Only programs directly in the folder count, not those in folders below it.
  const wm::Sender below{1, 0, platform::paths::programDir() + "/sub/VelmoraCheck.exe"};
  EXPECT_FALSE(wm::senderFromFolder(below, platform::paths::programDir()));
}

TEST(WindowMessages, AWindowOpensOnlyInAFolderNobodyElseMayEnter) {
  TempMachine m;
  // The folder already exists and is opened to everybody here, so open() has to narrow an existing
  // folder back to 0700 and not just create a new one with the right mode.
  ASSERT_EQ(::chmod((m.root() + "/ipc").c_str(), 0777), 0);
  wm::Window w("Open");
  ASSERT_TRUE(w.open([](const wm::Message&) { return 0; }));
  EXPECT_EQ(fs::status(m.root() + "/ipc").permissions() & fs::perms::all, fs::perms::owner_all);
  // The socket itself is limited to its owner too: 0600, and on Linux connecting needs write
  // permission on it.
  EXPECT_EQ(fs::status(m.root() + "/ipc/Open.win").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
