#pragma once
// The figures of the download page: sizes, speeds and the progress bar's range, as pure
// functions of byte counts.
#include <QString>
#include <QtGlobal>

namespace transfer_text {

// "n B" up to 1024 bytes (0 and negative counts too), then whole units and two-digit hundredths,
// cut, not rounded: "1.07 K", "1.50 M", "2.00 G".
QString SizeText(qint64 bytes);

// "s B/s" up to 1024 bytes a second, then "1.50 KB/s", "12.25 MB/s", "1.00 GB/s".
QString SpeedText(qint64 bytesPerSecond);

// The mean speed of a transfer that has taken `elapsedMs` (a steady clock's): 0 before any time
// has passed, never negative.
qint64 BytesPerSecond(qint64 bytes, qint64 elapsedMs);

// The total a transfer runs against: the reported one, or when the server reports none the
// usual size of an installer (60,000,000 bytes) or of a package (30,000,000); never below what
// has arrived.
qint64 EffectiveTotal(qint64 received, qint64 reportedTotal, bool installer);

// A progress bar's range and value for a transfer of any size: the byte counts as they are while
// they fit the bar's int, else scaled down alike.
struct BarRange {
  int maximum;
  int value;
};
BarRange ProgressBarRange(qint64 received, qint64 total);

}  // namespace transfer_text
