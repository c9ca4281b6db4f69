#pragma once
// The token watcher's hidden window and its loop: the start steps, then the arrivals of USB
// devices until the window is destroyed (WM_CLOSE, or the exit command 105) or a stop request.
namespace tokenwatcher {

// Runs the program; its exit code (0 also when the window could not be made).
int RunServiceWindow();

}  // namespace tokenwatcher
