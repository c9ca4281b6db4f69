#pragma once
// Set once when the assistant quits (MainWindowTwo::CloseApp); the certificate and check threads
// read it to end early.
#include <atomic>

extern std::atomic<bool> g_qQuitApp;
