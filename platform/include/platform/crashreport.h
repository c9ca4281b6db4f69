#pragma once
// The crash report of a program: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes
// a report (signal, address, thread, backtrace, the mapped modules) into a file named by the local
// time of the crash, then the signal's default action ends the program as it would have without
// the handler. After a fault only async-signal-safe calls may run, so everything the handler
// needs is prepared when it is installed.
#include <ctime>
#include <string>

namespace platform::crash {

// Sets the handler on an alternate stack of the calling thread. The report of a crash at local
// time T goes to `folder` + "/" + `prefix` + T as "yyyy_MM_dd_hhmmss_zzz" + ".dmp". The folder is
// created when missing. A later call replaces the folder and prefix.
void installReport(const std::string& folder, const std::string& prefix);

// The file name of a report written at `local` (broken-down local time) and `millis`.
std::string reportName(const std::string& prefix, const std::tm& local, int millis);

}  // namespace platform::crash
