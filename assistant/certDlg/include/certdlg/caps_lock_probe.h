#pragma once
// Whether Caps Lock is on, for the PIN fields' hint. On an X server it is the keyboard's lock
// modifier; without one (the offscreen platform) it is off. Tests put a probe of their own in.
#include <functional>

namespace caps_lock {

bool IsOn();
// An empty probe restores the system's.
void SetProbe(std::function<bool()> probe);

}  // namespace caps_lock
