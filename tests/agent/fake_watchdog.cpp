// Stands in for TarnwickProtect.exe: notes each start (with whether its window was to be hidden)
// beside itself, then stays running until it is ended, as the watchdog does.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"

int main() {
  std::ofstream(platform::paths::programDir() + "/watchdog-starts.txt", std::ios::app)
      << getpid() << " hidden=" << (platform::process::startedHidden() ? 1 : 0) << "\n";
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}
