/*
 * Turns counts into whole percentages, cutting off fractions; a total of 0 or less gives 0.
 */
#include "syscheck/check_arithmetic.h"

namespace syscheck {

int ProgressPercent(int n, int total) {
  if (total <= 0) return 0;
  const float quotient = static_cast<float>(n) / static_cast<float>(total);
  return static_cast<int>(static_cast<double>(quotient) * 100.0);
}

int CheckScore(int good, int total) {
  if (total <= 0) return 0;
  const float quotient = static_cast<float>(good) / static_cast<float>(total);
  // Rounding to float before the cut matters: 29 of 100 gives 29 here, but 28 in ProgressPercent.
  return static_cast<int>(static_cast<float>(static_cast<double>(quotient) * 100.0));
}

}  // namespace syscheck
