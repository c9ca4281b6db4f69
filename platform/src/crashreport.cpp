#include "platform/crashreport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::crash {

namespace {

char g_pathPrefix[4096];
std::atomic<long> g_utcOffset{0};
std::atomic<int> g_entered{0};
char g_altStack[64 * 1024];

void writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void addTimeName(SafeText* t, int year, int month, int day, int hour, int minute, int second,
                 int millis) {
  t->dec(static_cast<unsigned long>(year), 4);
  t->add("_");
  t->dec(static_cast<unsigned long>(month), 2);
  t->add("_");
  t->dec(static_cast<unsigned long>(day), 2);
  t->add("_");
  t->dec(static_cast<unsigned long>(hour), 2);
  t->dec(static_cast<unsigned long>(minute), 2);
  t->dec(static_cast<unsigned long>(second), 2);
  t->add("_");
  t->dec(static_cast<unsigned long>(millis), 3);
  t->add(".dmp");
}

const char* signalName(int sig) {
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

extern "C" void onFatalSignal(int sig, siginfo_t* info, void*) {
  if (g_entered.exchange(1) == 0) {
    // Should the report hang, the alarm's default action still ends the program.
    ::alarm(10);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long local = static_cast<long>(now.tv_sec) + g_utcOffset.load();
    long days = local / 86400, rest = local % 86400;
    if (rest < 0) {
      rest += 86400;
      --days;
    }
    int year, month, day;
    civilFromDays(days, &year, &month, &day);
    SafeText path;
    path.add(g_pathPrefix);
    addTimeName(&path, year, month, day, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                static_cast<int>(now.tv_nsec / 1000000));
    writeReport("crash report", sig, info, path.c_str());
  }
  // The handler was reset on entry: the signal raised again takes its default action once this
  // returns (a fault returns to the faulting instruction and meets it at once).
  ::raise(sig);
}

}  // namespace

void SafeText::add(const char* s) {
  while (*s && used_ + 1 < sizeof buf_) buf_[used_++] = *s++;
  buf_[used_] = '\0';
}

void SafeText::dec(unsigned long v, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 24);
  while (n < width && n < 24) digits[n++] = '0';
  while (n > 0) {
    const char one[2] = {digits[--n], '\0'};
    add(one);
  }
}

void SafeText::hex(uintptr_t v) {
  add("0x");
  for (int shift = static_cast<int>(4 * (2 * sizeof v - 1)); shift >= 0; shift -= 4) {
    const char one[2] = {"0123456789abcdef"[(v >> shift) & 0xf], '\0'};
    add(one);
  }
}

void SafeText::clear() {
  used_ = 0;
  buf_[0] = '\0';
}

void civilFromDays(long z, int* year, int* month, int* day) {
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

void writeReport(const char* heading, int sig, const siginfo_t* info, const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  SafeText t;
  t.add(heading);
  t.add("\nsignal: ");
  t.dec(static_cast<unsigned long>(sig));
  t.add(" (");
  t.add(signalName(sig));
  t.add(")\ncode: ");
  t.dec(static_cast<unsigned long>(info ? static_cast<unsigned>(info->si_code) : 0));
  t.add("\naddress: ");
  t.hex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
  t.add("\nprocess: ");
  t.dec(static_cast<unsigned long>(::getpid()));
  t.add("\nthread: ");
  t.dec(static_cast<unsigned long>(::syscall(SYS_gettid)));
  t.add("\ntime: ");
  t.dec(static_cast<unsigned long>(::time(nullptr)));
  t.add("\nbacktrace:\n");
  writeAll(fd, t.c_str(), t.size());
  void* frames[64];
  ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), fd);
  writeAll(fd, "modules:\n", 9);
  int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char buf[4096];
    ssize_t got;
    while ((got = ::read(maps, buf, sizeof buf)) > 0) writeAll(fd, buf, static_cast<size_t>(got));
    ::close(maps);
  }
  ::close(fd);
}

std::string reportName(const std::string& prefix, const std::tm& local, int millis) {
  SafeText t;
  t.add(prefix.c_str());
  addTimeName(&t, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
              local.tm_min, local.tm_sec, millis);
  return t.c_str();
}

void installReport(const std::string& folder, const std::string& prefix) {
  ::mkdir(folder.c_str(), 0700);
  std::snprintf(g_pathPrefix, sizeof g_pathPrefix, "%s/%s", folder.c_str(), prefix.c_str());
  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  ::sigaltstack(&ss, nullptr);
  g_utcOffset = setFatalHandler(onFatalSignal);
}

long setFatalHandler(void (*handler)(int, siginfo_t*, void*)) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The unwinder is loaded on first use; that must not happen inside the handler.
  void* frames[4];
  ::backtrace(frames, 4);
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::sigaction(sig, &sa, nullptr);
  return local.tm_gmtoff;
}

}  // namespace platform::crash
