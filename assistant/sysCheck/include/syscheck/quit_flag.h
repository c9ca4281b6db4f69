#pragma once
// The assistant's quit flag (set once by the main window when the assistant quits), which the
// check thread tests before each item. The program that links the pages defines it.
#include <atomic>

extern std::atomic<bool> g_qQuitApp;
