// The frameless window bases: the painted panel and shadow rings, and dragging.
#include <QSignalSpy>
#include <QtTest>

#include "dropshadowwidget.h"
#include "rectshadowset.h"
#include "shadowpanel.h"
#include "ui_test_support.h"

using uitest::SendMouse;

namespace {

// Windows whose dragging switch the test can set, as a derived dialog does in its constructor.
class DragDialog : public DropShadowWidget {
 public:
  explicit DragDialog(bool movable) { movable_ = movable; }
};

// Moves a window with a press at `press` (window coordinates), a cursor move by `by` and a release;
// the steps to run are given as letters: p press, m move, r release.
// Moves carry the buttons held at that time; the window tracks the mouse, so that moves with no
// button held reach it too.
void Drag(QWidget* w, Qt::MouseButton button, const QString& steps, QPoint by) {
  w->setMouseTracking(true);
  const QPoint start = w->pos() + QPoint(40, 40);
  QPoint cursor = start;
  Qt::MouseButtons held = Qt::NoButton;
  for (QChar step : steps) {
    if (step == 'p') {
      held = button;
      SendMouse(w, QEvent::MouseButtonPress, button, cursor - w->pos(), cursor, held);
    } else if (step == 'm') {
      cursor += by;
      SendMouse(w, QEvent::MouseMove, Qt::NoButton, cursor - w->pos(), cursor, held);
    } else if (step == 'r') {
      held = Qt::NoButton;
      SendMouse(w, QEvent::MouseButtonRelease, button, cursor - w->pos(), cursor, held);
    }
  }
}

}  // namespace

class TestShadow : public QObject {
  Q_OBJECT

 private slots:
  void ringAlphas();
  void panelAndRings_data();
  void panelAndRings();
  void dragging_data();
  void dragging();
  void windowFlags();
  void escape();
};

void TestShadow::ringAlphas() {
  QList<int> alphas;
  for (int i = 0; i < shadowpanel::kRings; ++i) alphas << shadowpanel::RingAlpha(i);
  QCOMPARE(alphas, (QList<int>{150, 100, 79, 63, 50, 38, 27, 17, 8, 0}));
}

void TestShadow::panelAndRings_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("280x160") << QSize(280, 160);
  QTest::newRow("resized to 400x300") << QSize(400, 300);
}

void TestShadow::panelAndRings() {
  QFETCH(QSize, size);
  DropShadowWidget w;
  w.resize(280, 160);
  w.grab();  // painted once at the first size, so that the second row shows a repaint
  w.resize(size);
  const QImage img = uitest::Grab(&w);
  QCOMPARE(img.size(), size);
  const int W = size.width(), H = size.height();

  // The panel is opaque white from (10, 10) to (W-10, H-10); its edge carries the darkest ring.
  for (QPoint p :
       {QPoint(11, 11), QPoint(W - 12, H - 12), QPoint(W / 2, H / 2), QPoint(11, H - 12)})
    QCOMPARE(QColor(img.pixel(p)), QColor(Qt::white));
  for (QPoint p :
       {QPoint(W / 2, 10), QPoint(10, H / 2), QPoint(W - 11, H / 2), QPoint(W / 2, H - 11)}) {
    QCOMPARE(qAlpha(img.pixel(p)), 255);
    QVERIFY(uitest::Luma(img.pixel(p)) < 255);
  }
  // The outermost pixel row is never painted.
  for (QPoint p : {QPoint(0, 0), QPoint(W / 2, 0), QPoint(0, H / 2), QPoint(W - 1, H - 1)})
    QCOMPARE(qAlpha(img.pixel(p)), 0);
  // Dark shadow, fading outwards on every side.
  const auto alphaAt = [&](int inset, int side) {
    switch (side) {
      case 0:
        return qAlpha(img.pixel(W / 2, inset));
      case 1:
        return qAlpha(img.pixel(W / 2, H - 1 - inset));
      case 2:
        return qAlpha(img.pixel(inset, H / 2));
      default:
        return qAlpha(img.pixel(W - 1 - inset, H / 2));
    }
  };
  for (int side = 0; side < 4; ++side) {
    QVERIFY2(alphaAt(9, side) > alphaAt(6, side), qPrintable(QString("side %1").arg(side)));
    QVERIFY(alphaAt(6, side) > alphaAt(3, side));
    QVERIFY(alphaAt(3, side) >= alphaAt(1, side));
    QVERIFY(alphaAt(9, side) >= 100);
    QCOMPARE(qRed(img.pixel(W / 2, 9)), 0);  // black, not grey: the shadow has no colour
  }
}

void TestShadow::dragging_data() {
  QTest::addColumn<int>("kind");  // 0 movable dialog, 1 unmovable dialog, 2 main window base
  QTest::addColumn<int>("button");
  QTest::addColumn<QString>("steps");
  QTest::addColumn<bool>("moves");

  QTest::newRow("dialog: left press and move") << 0 << int(Qt::LeftButton) << "pm" << true;
  QTest::newRow("dialog: right press and move") << 0 << int(Qt::RightButton) << "pm" << false;
  QTest::newRow("dialog: move after release") << 0 << int(Qt::LeftButton) << "prm" << false;
  QTest::newRow("dialog: move without press") << 0 << int(Qt::LeftButton) << "m" << false;
  QTest::newRow("unmovable dialog ignores everything") << 1 << int(Qt::LeftButton) << "pm" << false;
  QTest::newRow("main window: left press and move") << 2 << int(Qt::LeftButton) << "pm" << true;
  QTest::newRow("main window: right press and move") << 2 << int(Qt::RightButton) << "pm" << false;
  QTest::newRow("main window: move after release") << 2 << int(Qt::LeftButton) << "prm" << false;
}

void TestShadow::dragging() {
  QFETCH(int, kind);
  QFETCH(int, button);
  QFETCH(QString, steps);
  QFETCH(bool, moves);

  std::unique_ptr<QWidget> w;
  if (kind == 2)
    w = std::make_unique<RectShadowSet>();
  else
    w = std::make_unique<DragDialog>(kind == 0);
  w->resize(280, 160);
  w->move(100, 100);
  const QPoint before = w->pos();
  const QPoint by(37, 21);
  Drag(w.get(), Qt::MouseButton(button), steps, by);
  QCOMPARE(w->pos(), moves ? before + by : before);
  if (moves) {
    // A second move keeps the offset taken at the press.
    Drag(w.get(), Qt::MouseButton(button), "pm", by);
    QCOMPARE(w->pos(), before + 2 * by);
  }
}

void TestShadow::windowFlags() {
  DropShadowWidget dialog;
  RectShadowSet main;
  for (QWidget* w : std::initializer_list<QWidget*>{&dialog, &main}) {
    QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(w->windowType(), Qt::Dialog);
    QVERIFY(w->testAttribute(Qt::WA_TranslucentBackground));
  }
}

// Escape closes a dialog but leaves a main window open; other keys still reach the dialog.
void TestShadow::escape() {
  RectShadowSet window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QSignalSpy rejected(&window, &QDialog::rejected);
  QSignalSpy finished(&window, &QDialog::finished);
  QTest::keyClick(&window, Qt::Key_Escape);
  QVERIFY(window.isVisible());
  QCOMPARE(rejected.count(), 0);
  QCOMPARE(finished.count(), 0);

  DropShadowWidget dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestShadow)
#include "tst_shadow.moc"
