/*
 * Defines the atomic quit flag that threads share; it starts false.
 */
#include "certdlg/quit_flag.h"

std::atomic<bool> g_qQuitApp{false};
