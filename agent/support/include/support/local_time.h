#pragma once
// The local time with milliseconds, for log records and the answers' time line.
#include <ctime>

namespace tarnwick {

struct LocalTime {
  std::tm tm{};
  unsigned millis = 0;
};

// Converts to local time at most once per second and thread: the conversion takes a process-wide
// lock, and every record and answer asks for the time.
LocalTime LocalNow();

}  // namespace tarnwick
