#include "support/local_time.h"

namespace tarnwick {

LocalTime LocalNow() {
  thread_local time_t cachedSecond = -1;
  thread_local std::tm cachedTm{};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cachedSecond) {
    localtime_r(&ts.tv_sec, &cachedTm);
    cachedSecond = ts.tv_sec;
  }
  LocalTime t;
  t.tm = cachedTm;
  t.millis = static_cast<unsigned>(ts.tv_nsec / 1000000);
  return t;
}

}  // namespace tarnwick
