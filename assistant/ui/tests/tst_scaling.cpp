// Screen scaling: the ratios that the screen's size gives and what they do to lengths.
#include <QScreen>
#include <QtTest>

#include "adjustsize.h"

class TestScaling : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup() { AdjustSize::SetScreenSize(QSize(1920, 1080)); }

  void screenRatio_data();
  void screenRatio();
  void screens_data();
  void screens();
  void adjustGuiSizeReadsThePrimaryScreen();
};

// Runs before any test sets a screen: nothing has set the ratios yet.
void TestScaling::initTestCase() {
  QCOMPARE(AdjustSize::WidthRatio(), 1.0f);
  QCOMPARE(AdjustSize::HeightRatio(), 1.0f);
  QCOMPARE(AdjustSize::AdjustWidth(850), 850);
  QCOMPARE(AdjustSize::AdjustHeight(601), 601);
  QCOMPARE(AdjustSize::AdjustQSize(QSize(20, 24)), QSize(20, 24));
  QCOMPARE(AdjustSize::AdjustQSize(QSize(0, 0)), QSize(0, 0));
  QVERIFY(!AdjustSize::IsBigMode());
}

void TestScaling::screenRatio_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<int>("reference");
  QTest::addColumn<float>("ratio");
  QTest::newRow("smaller") << 1280 << 1920 << 1.0f;
  QTest::newRow("equal") << 1920 << 1920 << 1.0f;
  QTest::newRow("one more") << 1921 << 1920 << static_cast<float>(1920.0 / 1921.0);
  QTest::newRow("2560") << 2560 << 1920 << 0.75f;
  QTest::newRow("3200 stored above 0.6") << 3200 << 1920 << static_cast<float>(0.6);
  QTest::newRow("height 2160") << 2160 << 1080 << 0.5f;
  QTest::newRow("height 1080") << 1080 << 1080 << 1.0f;
}

void TestScaling::screenRatio() {
  QFETCH(int, length);
  QFETCH(int, reference);
  QFETCH(float, ratio);
  QCOMPARE(AdjustSize::ScreenRatio(length, reference), ratio);
}

void TestScaling::screens_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<bool>("big");
  QTest::addColumn<int>("width850");
  QTest::addColumn<int>("height600");
  QTest::addColumn<QSize>("size20x24");
  QTest::addColumn<QSize>("size40x40");
  QTest::addColumn<QSize>("size40x30");

  QTest::newRow("1920x1080 identity") << QSize(1920, 1080) << false << 850 << 600 << QSize(20, 24)
                                      << QSize(40, 40) << QSize(40, 30);
  QTest::newRow("1366x768 never shrinks")
      << QSize(1366, 768) << false << 850 << 600 << QSize(20, 24) << QSize(40, 40) << QSize(40, 30);
  QTest::newRow("2560x1440") << QSize(2560, 1440) << false << 1133 << 800 << QSize(26, 32)
                             << QSize(53, 53) << QSize(53, 40);
  QTest::newRow("3840x2160 doubled, big") << QSize(3840, 2160) << true << 1700 << 1200
                                          << QSize(40, 48) << QSize(80, 80) << QSize(80, 60);
  QTest::newRow("3200 wide not big") << QSize(3200, 1800) << false << 1416 << 999 << QSize(33, 40)
                                     << QSize(66, 66) << QSize(66, 49);
  QTest::newRow("3201 wide big") << QSize(3201, 1801) << true << 1417 << 1000 << QSize(33, 40)
                                 << QSize(66, 66) << QSize(66, 50);
  QTest::newRow("2560x1080 squares stay square") << QSize(2560, 1080) << false << 1133 << 600
                                                 << QSize(26, 24) << QSize(53, 53) << QSize(53, 30);
  QTest::newRow("1921 wide truncates") << QSize(1921, 1080) << false << 850 << 600 << QSize(20, 24)
                                       << QSize(40, 40) << QSize(40, 30);
}

void TestScaling::screens() {
  QFETCH(QSize, screen);
  QFETCH(bool, big);
  QFETCH(int, width850);
  QFETCH(int, height600);
  QFETCH(QSize, size20x24);
  QFETCH(QSize, size40x40);
  QFETCH(QSize, size40x30);

  AdjustSize::SetScreenSize(screen);
  QCOMPARE(AdjustSize::IsBigMode(), big);
  QCOMPARE(AdjustSize::AdjustWidth(850), width850);
  QCOMPARE(AdjustSize::AdjustHeight(600), height600);
  QCOMPARE(AdjustSize::AdjustQSize(QSize(20, 24)), size20x24);
  QCOMPARE(AdjustSize::AdjustQSize(QSize(40, 40)), size40x40);
  QCOMPARE(AdjustSize::AdjustQSize(QSize(40, 30)), size40x30);
  QVERIFY(AdjustSize::WidthRatio() <= 1.0f);
  QVERIFY(AdjustSize::HeightRatio() <= 1.0f);
}

void TestScaling::adjustGuiSizeReadsThePrimaryScreen() {
  AdjustSize::SetScreenSize(QSize(3840, 2160));
  AdjustSize::AdjustGuiSize();
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  QCOMPARE(AdjustSize::WidthRatio(), AdjustSize::ScreenRatio(screen.width(), 1920));
  QCOMPARE(AdjustSize::HeightRatio(), AdjustSize::ScreenRatio(screen.height(), 1080));
}

QTEST_MAIN(TestScaling)
#include "tst_scaling.moc"
