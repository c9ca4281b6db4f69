/*
 * Turns transfer figures into what the user sees: size and speed texts, an average rate, a usable
 * total and a progress bar range that fits in int.
 */
#include "updater/transfer_text.h"

#include <limits>

namespace transfer_text {

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kGiB = 1024 * kMiB;

QString unitText(qint64 n, qint64 unit, const char* suffix) {
  // Cut off, not rounded, and padded to two digits: 1100 bytes in KiB leave 76, 76 * 100 / 1024 is
  // 7, giving "1.07 K".
  const qint64 hundredths = (n % unit) * 100 / unit;
  return QString("%1.%2%3")
      .arg(n / unit)
      .arg(hundredths, 2, 10, QLatin1Char('0'))
      .arg(QLatin1String(suffix));
}

}  // namespace

QString SizeText(qint64 bytes) {
  // Limits are inclusive, so exactly 1024 bytes reads "1024 B".
  if (bytes <= kKiB) return QString::number(bytes) + " B";
  if (bytes <= kMiB) return unitText(bytes, kKiB, " K");
  if (bytes <= kGiB) return unitText(bytes, kMiB, " M");
  return unitText(bytes, kGiB, " G");
}

QString SpeedText(qint64 bytesPerSecond) {
  const qint64 s = qMax<qint64>(bytesPerSecond, 0);
  if (s <= kKiB) return QString::number(s) + " B/s";
  if (s <= kMiB) return unitText(s, kKiB, " KB/s");
  if (s <= kGiB) return unitText(s, kMiB, " MB/s");
  return unitText(s, kGiB, " GB/s");
}

qint64 BytesPerSecond(qint64 bytes, qint64 elapsedMs) {
  if (bytes <= 0 || elapsedMs <= 0) return 0;
  // Past this count, bytes * 1000 would not fit: divide first (the lost precision is nothing).
  if (bytes > std::numeric_limits<qint64>::max() / 1000) return bytes / elapsedMs * 1000;
  return bytes * 1000 / elapsedMs;
}

qint64 EffectiveTotal(qint64 received, qint64 reportedTotal, bool installer) {
  qint64 total = reportedTotal;
  if (total <= 0) total = installer ? 60000000 : 30000000;
  // A total below what has already arrived is raised to it, so progress can't pass the end.
  return qMax(total, received);
}

BarRange ProgressBarRange(qint64 received, qint64 total) {
  total = qMax<qint64>(total, 0);
  received = qBound<qint64>(0, received, total);
  const qint64 limit = std::numeric_limits<int>::max();
  // Both values shrink by one divisor, keeping their ratio: a total of 3000000000 gives divisor 2
  // and range 1500000000.
  const qint64 divisor = total > limit ? total / limit + 1 : 1;
  return {static_cast<int>(total / divisor), static_cast<int>(received / divisor)};
}

}  // namespace transfer_text
