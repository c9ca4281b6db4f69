#pragma once
// The machine's monotonic time (GetTickCount's): the system's steady clock, moved on by the
// seconds that machine.ini's [clock] advance names. An emulated machine's time can so be moved on
// without waiting, by every program that reads it, as tests of idle bounds need; a value of 0 or
// less moves nothing.
#include <chrono>

namespace platform::tick {

using Clock = std::chrono::steady_clock;

Clock::time_point now();

// Moves the machine's time on by `seconds` (more than 0); false when machine.ini cannot be
// written.
bool advance(int seconds);

}  // namespace platform::tick
