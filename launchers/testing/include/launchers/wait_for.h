#pragma once
// The launchers' tests wait on what a started program did, within a bound, never on a sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace launchers::testing {

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace launchers::testing
