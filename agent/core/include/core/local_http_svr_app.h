#pragma once
// The program: one running copy per machine, then the start-up of the dialog object, then serving
// until SIGTERM or SIGINT ends it (the end of the dialog on Windows).
class CLocalHttpSvrApp {
 public:
  // Runs the whole program; returns false when it is over, as the framework's start does.
  bool InitInstance();
  // 0 after serving or when another copy runs; 1 when no listener could be started.
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_ = 0;
};
