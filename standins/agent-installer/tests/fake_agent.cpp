// Stands in for the agent in the installer's tests: tells that it runs (its pid and whether it was
// started hidden, in <program>.started) and waits to be stopped.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "platform/process.h"

int main() {
  const std::string report = platform::paths::programPath() + ".started";
  const std::string tmp = report + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "[agent]\npid=%d\nhidden=%d\n", getpid(),
                 platform::process::startedHidden() ? 1 : 0);
    std::fclose(f);
    std::rename(tmp.c_str(), report.c_str());
  }
  for (;;) pause();
}
