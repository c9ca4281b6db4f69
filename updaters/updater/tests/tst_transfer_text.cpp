// The download page's figures: arithmetically right at every unit's edge, no division by zero,
// and progress of files past the range of an int.
#include <QtTest>
#include <limits>

#include "updater/transfer_text.h"

using namespace transfer_text;

// Feeds fixed numbers to the functions behind the page's figures and compares the exact text or
// number that comes back. Each slot ending in _data fills a table, and Qt Test then runs the slot
// of the same name once per row, where QFETCH reads the columns by name and type. The rows share
// no state, so a new edge case is one more row.
class TestTransferText : public QObject {
  Q_OBJECT

 private slots:
  void sizes_data();
  void sizes();
  void speeds_data();
  void speeds();
  void meanSpeed_data();
  void meanSpeed();
  void totals_data();
  void totals();
  void progressBar_data();
  void progressBar();
};

void TestTransferText::sizes_data() {
  QTest::addColumn<qint64>("bytes");
  QTest::addColumn<QString>("text");
  QTest::newRow("no size") << qint64(-1) << "-1 B";
  QTest::newRow("zero") << qint64(0) << "0 B";
  QTest::newRow("1024 is still bytes") << qint64(1024) << "1024 B";
  QTest::newRow("1025") << qint64(1025) << "1.00 K";
  // 76 bytes are left over 1024: 76 * 100 / 1024 gives 7, which has to be padded to 07.
  QTest::newRow("1100 is 1.07, not 1.7") << qint64(1100) << "1.07 K";
  QTest::newRow("1536") << qint64(1536) << "1.50 K";
  // 2047 / 1024 is 1.999, so rounding would show 2.00 K.
  QTest::newRow("hundredths cut, not rounded") << qint64(1023 + 1024) << "1.99 K";
  QTest::newRow("one MiB is the last K") << qint64(1048576) << "1024.00 K";
  QTest::newRow("just past one MiB") << qint64(1048577) << "1.00 M";
  QTest::newRow("30,000,000") << qint64(30000000) << "28.61 M";
  QTest::newRow("one GiB is the last M") << qint64(1073741824) << "1024.00 M";
  QTest::newRow("five GiB and a half") << qint64(5905580032) << "5.50 G";
}

void TestTransferText::sizes() {
  QFETCH(qint64, bytes);
  QFETCH(QString, text);
  QCOMPARE(SizeText(bytes), text);
}

void TestTransferText::speeds_data() {
  QTest::addColumn<qint64>("speed");
  QTest::addColumn<QString>("text");
  // Unlike SizeText, which shows -1 as it is, SpeedText has to turn a negative number into 0.
  QTest::newRow("negative never shows") << qint64(-5) << "0 B/s";
  QTest::newRow("zero") << qint64(0) << "0 B/s";
  QTest::newRow("1024") << qint64(1024) << "1024 B/s";
  QTest::newRow("1536 is 1.50, not 1.512") << qint64(1536) << "1.50 KB/s";
  QTest::newRow("1100") << qint64(1100) << "1.07 KB/s";
  QTest::newRow("12.25 MiB") << qint64(12845056) << "12.25 MB/s";
  QTest::newRow("past one GiB still shows") << qint64(1610612736) << "1.50 GB/s";
}

void TestTransferText::speeds() {
  QFETCH(qint64, speed);
  QFETCH(QString, text);
  QCOMPARE(SpeedText(speed), text);
}

void TestTransferText::meanSpeed_data() {
  QTest::addColumn<qint64>("bytes");
  QTest::addColumn<qint64>("elapsedMs");
  QTest::addColumn<qint64>("speed");
  QTest::newRow("no time yet") << qint64(5000) << qint64(0) << qint64(0);
  QTest::newRow("clock set back") << qint64(5000) << qint64(-3000) << qint64(0);
  QTest::newRow("nothing yet") << qint64(0) << qint64(1000) << qint64(0);
  // 3072 * 1000 / 2000 is 1536. Dividing by the time first would cut 1.536 to 1 and give 1000, so
  // small counts have to be multiplied first.
  QTest::newRow("two seconds") << qint64(3072) << qint64(2000) << qint64(1536);
  QTest::newRow("within the first second") << qint64(1000) << qint64(250) << qint64(4000);
  // Multiplying first would pass the range of qint64 here. The expected number is the count
  // divided by 1000000, cut to 9223372036854, then times 1000, hence the three zeros at its end.
  QTest::newRow("huge counts do not overflow")
      << std::numeric_limits<qint64>::max() << qint64(1000000) << qint64(9223372036854000);
}

void TestTransferText::meanSpeed() {
  QFETCH(qint64, bytes);
  QFETCH(qint64, elapsedMs);
  QFETCH(qint64, speed);
  QCOMPARE(BytesPerSecond(bytes, elapsedMs), speed);
}

void TestTransferText::totals_data() {
  QTest::addColumn<qint64>("received");
  QTest::addColumn<qint64>("reported");
  QTest::addColumn<bool>("installer");
  QTest::addColumn<qint64>("total");
  QTest::newRow("reported") << qint64(10) << qint64(5000) << false << qint64(5000);
  // A reported size of -1 stands for none; the flag then picks the guess, 60000000 for an
  // installer and 30000000 for a package.
  QTest::newRow("installer without size") << qint64(10) << qint64(-1) << true << qint64(60000000);
  QTest::newRow("package without size") << qint64(10) << qint64(-1) << false << qint64(30000000);
  // The total has to rise to what has arrived, over a guess as over a reported size, or the
  // progress would pass its end.
  QTest::newRow("more arrived than guessed")
      << qint64(40000000) << qint64(-1) << false << qint64(40000000);
  QTest::newRow("more arrived than reported")
      << qint64(7000) << qint64(5000) << false << qint64(7000);
}

void TestTransferText::totals() {
  QFETCH(qint64, received);
  QFETCH(qint64, reported);
  QFETCH(bool, installer);
  QFETCH(qint64, total);
  QCOMPARE(EffectiveTotal(received, reported, installer), total);
}

void TestTransferText::progressBar_data() {
  QTest::addColumn<qint64>("received");
  QTest::addColumn<qint64>("total");
  QTest::addColumn<int>("maximum");
  QTest::addColumn<int>("value");
  QTest::newRow("small, exact") << qint64(500) << qint64(1000) << 1000 << 500;
  QTest::newRow("largest exact") << qint64(1) << qint64(2147483647) << 2147483647 << 1;
  // 3 GiB as an int would be negative: the bar would stand still or run backwards.
  QTest::newRow("half of 3 GiB") << qint64(1610612736) << qint64(3221225472) << 1610612736
                                 << 805306368;
  QTest::newRow("all of 3 GiB") << qint64(3221225472) << qint64(3221225472) << 1610612736
                                << 1610612736;
  // Maximum and value share one divisor, here 4097: 8796093022208 / 4096 would be 2147483648, one
  // more than an int holds. The remainders are dropped, so the value is a quarter of the maximum
  // to within one step.
  QTest::newRow("a quarter of 8 TiB")
      << qint64(2199023255552) << qint64(8796093022208) << 2146959487 << 536739871;
  QTest::newRow("nothing of nothing") << qint64(0) << qint64(0) << 0 << 0;
}

void TestTransferText::progressBar() {
  QFETCH(qint64, received);
  QFETCH(qint64, total);
  QFETCH(int, maximum);
  QFETCH(int, value);
  const BarRange r = ProgressBarRange(received, total);
  QCOMPARE(r.maximum, maximum);
  QCOMPARE(r.value, value);
}

QTEST_GUILESS_MAIN(TestTransferText)
#include "tst_transfer_text.moc"
