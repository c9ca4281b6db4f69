// Started by the process tests: writes what it received to the file named by $CHILD_REPORT
// (with $CHILD_REPORT_NAME set, first "program=" and the file name it was started as; then one
// argument a line, then "hidden=0|1" and "cwd=...", with $CHILD_REPORT_RIGHTS "elevated=0|1"),
// then sleeps when asked to.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  const char* report = std::getenv("CHILD_REPORT");
  if (report) {
    std::string tmp = std::string(report) + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      if (std::getenv("CHILD_REPORT_NAME")) {
        const char* slash = std::strrchr(argv[0], '/');
        std::fprintf(f, "program=%s\n", slash ? slash + 1 : argv[0]);
      }
      for (int i = 1; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
      std::fprintf(f, "hidden=%d\n", platform::process::startedHidden() ? 1 : 0);
      char cwd[4096];
      std::fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "");
      if (std::getenv("CHILD_REPORT_RIGHTS"))
        std::fprintf(f, "elevated=%d\n", platform::machine::facts().elevated ? 1 : 0);
      std::fclose(f);
      std::rename(tmp.c_str(), report);
    }
  }
  if (const char* s = std::getenv("CHILD_SLEEP_MS")) usleep(useconds_t(std::atoi(s)) * 1000);
  return 0;
}
