#pragma once
// What the agent does when it crashes: it writes a report of the crash into its data folder,
// answers the GET requests that still wait with the failure answer, closes its listening sockets
// and ends. Its single-instance lock goes with the process, so the copy its watchdog starts next
// is admitted at once. Everything the handler touches is prepared beforehand, because after a
// fault only async-signal-safe calls may run.
#include <openssl/types.h>

#include <atomic>
#include <string>

// Sets the fatal-signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate stack
// and notes where the report goes. `dumpFolder` ends with a separator.
void InstallCrashHandler(const std::string& dumpFolder);
// The alternate stack is per thread: every thread that may crash by running out of stack calls
// this once (it is freed with the thread).
void EnsureCrashStack();
// "Tarnwick_dum_%04d-%02d-%02d.dmp" of the given local date.
std::string DumpFileName(int year, int month, int day);

// Listening sockets that the handler closes.
void RegisterListenSocket(int fd);
void UnregisterListenSocket(int fd);

// A GET connection that waits for its answer, with the failure answer prepared for it. The
// handler sends that answer only while the connection is still registered; once the connection
// withdraws (just before it writes its own answer) the handler leaves it alone. The connection's
// socket and TLS object outlive the registration, so the handler never touches a freed object.
class CInFlightAnswer {
 public:
  CInFlightAnswer(int socket, SSL* ssl, std::string httpAnswer);
  ~CInFlightAnswer();
  CInFlightAnswer(const CInFlightAnswer&) = delete;
  CInFlightAnswer& operator=(const CInFlightAnswer&) = delete;

  // After this the handler no longer answers the connection. When the handler has taken it
  // already, this does not return: the process is ending, and the connection must not write.
  void Withdraw();

 private:
  int slot_ = -1;
  std::string answer_;
};
