// A program for the process tests: it records how it was started (pid, hidden flag, arguments)
// in "<its own path>.log" and then waits to be stopped.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  {
    const std::string log = std::string(self) + ".log";
    std::ofstream out(log + ".tmp", std::ios::trunc);
    const char* hidden = std::getenv("VELMORA_SW_HIDE");
    out << "pid=" << getpid() << "\n"
        << "hidden=" << (hidden ? hidden : "") << "\n";
    for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    out.close();
    std::rename((log + ".tmp").c_str(), log.c_str());
  }
  sleep(60);
  return 0;
}
