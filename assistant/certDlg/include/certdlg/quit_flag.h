#pragma once
// Set once when the assistant quits; the certificate thread reads it to end early. It lives here
// until the main window that sets it takes it over.
#include <atomic>

extern std::atomic<bool> g_qQuitApp;
