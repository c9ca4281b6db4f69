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

// A fixed buffer filled with async-signal-safe steps only.
class Text {
 public:
  void Add(const char* s) {
    while (*s && used_ + 1 < sizeof buf_) buf_[used_++] = *s++;
    buf_[used_] = '\0';
  }
  void Dec(unsigned long v, int width = 0) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && n < 24);
    while (n < width && n < 24) digits[n++] = '0';
    char out[25];
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    Add(out);
  }
  void Hex(uintptr_t v) {
    char out[2 + 2 * sizeof v + 1];
    out[0] = '0';
    out[1] = 'x';
    int n = static_cast<int>(2 * sizeof v);
    for (int i = 0; i < n; ++i) out[2 + i] = "0123456789abcdef"[(v >> (4 * (n - 1 - i))) & 0xf];
    out[2 + n] = '\0';
    Add(out);
  }
  const char* c_str() const { return buf_; }
  std::size_t size() const { return used_; }
  void Clear() {
    used_ = 0;
    buf_[0] = '\0';
  }

 private:
  char buf_[4608] = {};
  std::size_t used_ = 0;
};

void WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long z, int* year, int* month, int* day) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
  }
  return "signal";
}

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
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Text t;
  t.Add("Tarnwick crash report\n");
  t.Add("signal: ");
  t.Dec(static_cast<unsigned long>(sig));
  t.Add(" (");
  t.Add(SignalName(sig));
  t.Add(")\ncode: ");
  t.Dec(static_cast<unsigned long>(info ? static_cast<unsigned>(info->si_code) : 0));
  t.Add("\naddress: ");
  t.Hex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
  t.Add("\nprocess: ");
  t.Dec(static_cast<unsigned long>(::getpid()));
  t.Add("\nthread: ");
  t.Dec(static_cast<unsigned long>(::syscall(SYS_gettid)));
  t.Add("\ntime: ");
  t.Dec(static_cast<unsigned long>(::time(nullptr)));
  t.Add("\nbacktrace:\n");
  WriteAll(fd, t.c_str(), t.size());
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, fd);
  t.Clear();
  t.Add("modules:\n");
  WriteAll(fd, t.c_str(), t.size());
  int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char buf[4096];
    ssize_t got;
    while ((got = ::read(maps, buf, sizeof buf)) > 0)
      WriteAll(fd, buf, static_cast<std::size_t>(got));
    ::close(maps);
  }
  ::close(fd);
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
  CivilFromDays(local / 86400 - (local % 86400 < 0 ? 1 : 0), &year, &month, &day);
  Text path;
  path.Add(g_dumpFolder);
  path.Add("Tarnwick_dum_");
  path.Dec(static_cast<unsigned long>(year), 4);
  path.Add("-");
  path.Dec(static_cast<unsigned long>(month), 2);
  path.Add("-");
  path.Dec(static_cast<unsigned long>(day), 2);
  path.Add(".dmp");
  WriteMiniDump(sig, info, path.c_str());
  AnswerWaitingRequests();
  CloseListeners();
  ::_exit(128 + sig);
}

void EnsureCrashStack() { thread_local CrashStack stack; }

void InstallCrashHandler(const std::string& dumpFolder) {
  std::strncpy(g_dumpFolder, dumpFolder.c_str(), sizeof g_dumpFolder - 1);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  g_utcOffset = local.tm_gmtoff;
  // The unwinder is loaded on first use; that must not happen inside the handler.
  void* frames[4];
  ::backtrace(frames, 4);
  EnsureCrashStack();
  struct sigaction sa {};
  sa.sa_sigaction = UnhandledExceptionFilterEx;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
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
