/*
 * Supplies the current time shifted forward by the seconds stored in machine.ini, which advance()
 * adds to and now() reads afresh at each call.
 */
#include "platform/tick.h"

#include <climits>
#include <string>

#include "platform/machine.h"
#include "platform/profile.h"

namespace platform::tick {

namespace {

std::string MachineIni() { return machine::root() + "/machine.ini"; }

int Advanced() { return profile::getInt(MachineIni(), "clock", "advance", 0); }

}  // namespace

Clock::time_point now() {
  const int seconds = Advanced();
  return Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
}

bool advance(int seconds) {
  if (seconds <= 0) return false;
  int was = Advanced();
  if (was < 0) was = 0;
  // Compared by subtraction, because was + seconds could itself overflow int.
  if (was > INT_MAX - seconds) return false;
  return profile::writeString(MachineIni(), "clock", "advance", std::to_string(was + seconds));
}

}  // namespace platform::tick
