// Stands in for a program that a launcher starts (the agent, the assistant), under that program's
// name beside the launcher: notes each start in "<name>-starts.txt" beside itself (pid and the
// monotonic time in ms), then stays running, or ends at once when "<name>-exits" is there.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/paths.h"

int main() {
  const std::string self = platform::paths::programPath();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  std::ofstream(self + "-starts.txt", std::ios::app) << getpid() << " " << now << "\n";
  if (platform::paths::exists(self + "-exits")) return 0;
  std::this_thread::sleep_for(std::chrono::seconds(120));
  return 0;
}
