#include "core/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/crashreport.h"
#include "support/log.h"

namespace {

enum SlotState : int { kFree, kFilling, kWaiting, kTaken };

struct Slot {
  std::atomic<int> state{kFree};
  int socket = -1;
  SSL* ssl = nullptr;
  const char* bytes = nullptr;
  std::size_t length = 0;
};

// Two listeners with at most 1024 open connections each; room to spare.
constexpr int kSlotCount = 4096;
Slot g_slots[kSlotCount];

constexpr int kListenCount = 8;
std::atomic<int> g_listen[kListenCount] = {-1, -1, -1, -1, -1, -1, -1, -1};

char g_dumpFolder[4096];
// The local time's offset at start-up: after a fault the time zone database may not be read.
std::atomic<long> g_utcOffset{0};
std::atomic<int> g_entered{0};

void AnswerWaitingRequests() {
  for (Slot& slot : g_slots) {
    int expected = kWaiting;
    if (!slot.state.compare_exchange_strong(expected, kTaken)) continue;
    if (slot.ssl) {
      // The connection thread no longer writes to it (it is parked in Withdraw or waiting), so
      // this is the only writer; the record buffers exist since the handshake.
      SSL_write(slot.ssl, slot.bytes, static_cast<int>(slot.length));
    } else {
      std::size_t done = 0;
      while (done < slot.length) {
        ssize_t n = ::send(slot.socket, slot.bytes + done, slot.length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::shutdown(slot.socket, SHUT_WR);
    }
  }
}

void CloseListeners() {
  for (std::atomic<int>& fd : g_listen) {
    int f = fd.exchange(-1);
    if (f >= 0) ::close(f);
  }
}

struct CrashStack {
  static constexpr std::size_t kSize = 64 * 1024;
  std::unique_ptr<char[]> memory;
  CrashStack() : memory(new char[kSize]) {
    stack_t ss{};
    ss.ss_sp = memory.get();
    ss.ss_size = kSize;
    ::sigaltstack(&ss, nullptr);
  }
  ~CrashStack() {
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
  }
};

}  // namespace

// Runs on the crashing thread, on its alternate stack.
extern "C" void UnhandledExceptionFilterEx(int sig, siginfo_t* info, void* context);
void WriteMiniDump(int sig, const siginfo_t* info, const char* path);

std::string DumpFileName(int year, int month, int day) {
  char name[64];
  std::snprintf(name, sizeof name, "Tarnwick_dum_%04d-%02d-%02d.dmp", year, month, day);
  return name;
}

void WriteMiniDump(int sig, const siginfo_t* info, const char* path) {
  platform::crash::writeReport("Tarnwick crash report", sig, info, path);
}

extern "C" void UnhandledExceptionFilterEx(int sig, siginfo_t* info, void* context) {
  (void)context;
  if (g_entered.exchange(1) != 0) {
    // Another thread is ending the process already.
    for (;;) ::pause();
  }
  // Should anything below hang, the default action of the alarm still ends the process.
  ::alarm(10);
  // What the crashing request logged before the fault is what tells why.
  tarnwick::CLog::WriteGatheredAtCrash();
  int year, month, day;
  const long local = static_cast<long>(::time(nullptr)) + g_utcOffset.load();
  platform::crash::civilFromDays(local / 86400 - (local % 86400 < 0 ? 1 : 0), &year, &month, &day);
  platform::crash::SafeText path;
  path.add(g_dumpFolder);
  path.add("Tarnwick_dum_");
  path.dec(static_cast<unsigned long>(year), 4);
  path.add("-");
  path.dec(static_cast<unsigned long>(month), 2);
  path.add("-");
  path.dec(static_cast<unsigned long>(day), 2);
  path.add(".dmp");
  WriteMiniDump(sig, info, path.c_str());
  AnswerWaitingRequests();
  CloseListeners();
  ::_exit(128 + sig);
}

void EnsureCrashStack() { thread_local CrashStack stack; }

void InstallCrashHandler(const std::string& dumpFolder) {
  std::strncpy(g_dumpFolder, dumpFolder.c_str(), sizeof g_dumpFolder - 1);
  EnsureCrashStack();
  g_utcOffset = platform::crash::setFatalHandler(UnhandledExceptionFilterEx);
}

void RegisterListenSocket(int fd) {
  if (fd < 0) return;
  for (std::atomic<int>& slot : g_listen) {
    int expected = -1;
    if (slot.compare_exchange_strong(expected, fd)) return;
  }
}

void UnregisterListenSocket(int fd) {
  if (fd < 0) return;
  for (std::atomic<int>& slot : g_listen) {
    int expected = fd;
    if (slot.compare_exchange_strong(expected, -1)) return;
  }
}

CInFlightAnswer::CInFlightAnswer(int socket, SSL* ssl, std::string httpAnswer)
    : answer_(std::move(httpAnswer)) {
  for (int i = 0; i < kSlotCount; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    g_slots[i].socket = socket;
    g_slots[i].ssl = ssl;
    g_slots[i].bytes = answer_.data();
    g_slots[i].length = answer_.size();
    g_slots[i].state.store(kWaiting);
    slot_ = i;
    return;
  }
}

CInFlightAnswer::~CInFlightAnswer() { Withdraw(); }

void CInFlightAnswer::Withdraw() {
  if (slot_ < 0) return;
  int expected = kWaiting;
  if (!g_slots[slot_].state.compare_exchange_strong(expected, kFree)) {
    // The crash handler answers this connection and ends the process.
    for (;;) ::pause();
  }
  slot_ = -1;
}
