#pragma once
// The percentages of the check pages, computed in single precision as the pages always have, so
// that the values shown stay those users know (7 of 10 is 69, not 70).
namespace syscheck {

// Position `n` of `total` in percent: n / total in single precision, widened, times 100,
// truncated. 0 when there is nothing to count.
int ProgressPercent(int n, int total);

// `good` of `total` items as a score: the quotient in single precision, widened, times 100,
// rounded to single precision again, truncated. 0 when there is nothing to count.
int CheckScore(int good, int total);

}  // namespace syscheck
