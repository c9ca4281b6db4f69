// How long after `emulated-pc token plug` (and unplug) starts a device watch hears of it: plugs
// and pulls one soft token COUNT times and prints the median, the 90th percentile and the slowest
// of each, in milliseconds. The machine root and the token are the caller's.
// Usage: usb-events-bench EMULATED_PC SERIAL COUNT
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/usb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool run(const std::string& tool, const char* verb, const std::string& serial) {
  std::string a0 = tool, a1 = "token", a2 = verb, a3 = serial;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = 0;
  int status = 0;
  return posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) == 0 &&
         waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Milliseconds from the tool's start to the event; negative when none came within 10 s.
double timed(platform::usb::DeviceWatch& w, const std::string& tool, const char* verb,
             const std::string& serial, bool arrival) {
  const auto start = Clock::now();
  if (!run(tool, verb, serial)) return -1;
  while (Clock::now() - start < std::chrono::seconds(10)) {
    pollfd p{w.fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    for (const auto& e : w.take())
      if (e.arrival == arrival)
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  return -1;
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s: median %.1f ms, 90th percentile %.1f ms, slowest %.1f ms\n", what,
              ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: usb-events-bench EMULATED_PC SERIAL COUNT\n");
    return 2;
  }
  const std::string tool = argv[1], serial = argv[2];
  const int count = std::max(1, std::atoi(argv[3]));
  platform::usb::DeviceWatch watch;
  std::string error;
  if (!watch.open(&error)) {
    std::fprintf(stderr, "usb-events-bench: %s\n", error.c_str());
    return 1;
  }
  std::vector<double> arrivals, removals;
  for (int i = 0; i < count; ++i) {
    const double in = timed(watch, tool, "plug", serial, true);
    const double out = timed(watch, tool, "unplug", serial, false);
    if (in < 0 || out < 0) {
      std::fprintf(stderr, "usb-events-bench: an event did not come\n");
      return 1;
    }
    arrivals.push_back(in);
    removals.push_back(out);
  }
  report("arrival", arrivals);
  report("removal", removals);
  return 0;
}
