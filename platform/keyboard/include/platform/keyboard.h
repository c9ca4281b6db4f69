#pragma once
// The keyboard's lock state, as GetKeyState(VK_CAPITAL) tells it on Windows: the PIN fields warn
// while Caps Lock is on.
#include <functional>

namespace platform::keyboard {

// Where the program's windows are: on an X server (the one DISPLAY names), or nowhere a keyboard
// could be read (the offscreen platform).
enum class WindowSystem { Offscreen, X11 };

// Whether Caps Lock is on: the Caps Lock indicator of the X server's core keyboard, false on
// WindowSystem::Offscreen or when the server cannot be reached. A probe set by tests answers
// instead.
bool capsLockOn(WindowSystem windows);

// Tests put their own answer in; an empty probe restores the keyboard's.
void setCapsLockProbe(std::function<bool()> probe);

}  // namespace platform::keyboard
