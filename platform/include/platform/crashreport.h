#pragma once
// The crash report of a program: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes
// a report (signal, address, thread, backtrace, the mapped modules) into a file named by the local
// time of the crash, then the signal's default action ends the program as it would have without
// the handler. After a fault only async-signal-safe calls may run, so everything the handler
// needs is prepared when it is installed.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace platform::crash {

// Sets the handler on an alternate stack of the calling thread. The report of a crash at local
// time T goes to `folder` + "/" + `prefix` + T as "yyyy_MM_dd_hhmmss_zzz" + ".dmp". The folder is
// created when missing. A later call replaces the folder and prefix.
void installReport(const std::string& folder, const std::string& prefix);

// The file name of a report written at `local` (broken-down local time) and `millis`.
std::string reportName(const std::string& prefix, const std::tm& local, int millis);

// The pieces of the report, for a handler that has steps of its own: all async-signal-safe but
// the setting of the handler.

// Makes `handler` the handler of the fatal signals (on the alternate stack, reset on entry) after
// loading what the backtrace needs; returns the local time's offset from UTC in seconds, which
// the handler adds to the time it reads.
long setFatalHandler(void (*handler)(int, siginfo_t*, void*));

// A fixed buffer of text.
class SafeText {
 public:
  void add(const char* s);
  // Decimal, with leading zeros up to `width` digits.
  void dec(unsigned long v, int width = 0);
  void hex(uintptr_t v);
  const char* c_str() const { return buf_; }
  size_t size() const { return used_; }
  void clear();

 private:
  char buf_[4608] = {};
  size_t used_ = 0;
};

// Days since 1970-01-01 to a civil date (localtime_r is not safe in a handler).
void civilFromDays(long days, int* year, int* month, int* day);

// Writes the report into a new file at `path` (mode 0600): the heading line, the signal with its
// name, code and address, process, thread and time, the backtrace and the mapped modules.
void writeReport(const char* heading, int sig, const siginfo_t* info, const char* path);

}  // namespace platform::crash
