/*
 * Keeps a last error code for each thread, 0 until set.
 */
#include "platform/winerror.h"

namespace platform {

namespace {
thread_local long t_lastError = 0;
}

long lastError() { return t_lastError; }
void setLastError(long code) { t_lastError = code; }

}  // namespace platform
