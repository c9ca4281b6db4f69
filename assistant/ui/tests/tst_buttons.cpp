// The picture push button and the tab button: their states, clicks and looks.
#include <QSignalSpy>
#include <QtTest>

#include "adjustsize.h"
#include "pushbuttonclass.h"
#include "ui_test_support.h"
#include "xbutton.h"

using uitest::SendEnter;
using uitest::SendLeave;
using uitest::SendMouse;

namespace {
const char* const kMin = ":/Velmora/Resources/skin2/min";
const char* const kTab = ":/Tab/Resources/skin2/tab/cer-normal.png";

// One step of an event script: e enter, l leave, p/P left/right press, r release inside,
// o release outside, d double click (the press of a double click), m move outside.
void Play(QWidget* w, const QString& script) {
  const QPoint inside(w->width() / 2, w->height() / 2);
  const QPoint outside(w->width() + 20, w->height() + 20);
  for (QChar step : script) {
    switch (step.toLatin1()) {
      case 'e':
        SendEnter(w);
        break;
      case 'l':
        SendLeave(w);
        break;
      case 'p':
        SendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton, inside);
        break;
      case 'P':
        SendMouse(w, QEvent::MouseButtonPress, Qt::RightButton, inside);
        break;
      case 'R':
        SendMouse(w, QEvent::MouseButtonRelease, Qt::RightButton, inside);
        break;
      case 'r':
        SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, inside);
        break;
      case 'o':
        SendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, outside);
        break;
      case 'd':
        SendMouse(w, QEvent::MouseButtonDblClick, Qt::LeftButton, inside);
        break;
      case 'm':
        SendMouse(w, QEvent::MouseMove, Qt::NoButton, outside);
        break;
    }
  }
}

QImage Picture(const QString& path) { return QImage(path).convertToFormat(QImage::Format_ARGB32); }
}  // namespace

class TestButtons : public QObject {
  Q_OBJECT

 private slots:
  void pushButtonEvents_data();
  void pushButtonEvents();
  void pushButtonPaintsThePictureOfItsState();
  void pushButtonSizeFollowsThePicture_data();
  void pushButtonSizeFollowsThePicture();
  void pushButtonWithoutPicture();
  void pushButtonThroughQTest();

  void xButtonEvents_data();
  void xButtonEvents();
  void xButtonHighlight_data();
  void xButtonHighlight();
  void xButtonLook();
};

void TestButtons::pushButtonEvents_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<int>("clicks");
  QTest::addColumn<int>("state");

  QTest::newRow("hover") << "e" << 0 << 1;
  QTest::newRow("hover and leave") << "el" << 0 << 0;
  QTest::newRow("press and release inside") << "epr" << 1 << 1;
  QTest::newRow("press shows pressed") << "ep" << 0 << 2;
  QTest::newRow("release outside") << "epmo" << 0 << 2;
  QTest::newRow("release outside, then leave") << "epmol" << 0 << 0;
  QTest::newRow("right press changes nothing") << "eP" << 0 << 1;
  QTest::newRow("right press and release") << "ePR" << 0 << 1;
  QTest::newRow("release without press") << "er" << 0 << 1;
  QTest::newRow("double click gives two clicks") << "eprdr" << 2 << 1;
  QTest::newRow("second release counts once") << "eprr" << 1 << 1;
}

void TestButtons::pushButtonEvents() {
  QFETCH(QString, script);
  QFETCH(int, clicks);
  QFETCH(int, state);

  PushButtonClass button;
  button.SetPicName(kMin);
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  Play(&button, script);
  QCOMPARE(clicked.count(), clicks);
  for (const QList<QVariant>& args : clicked) QCOMPARE(args.at(0).toBool(), false);
  QCOMPARE(button.State(), state);
}

void TestButtons::pushButtonPaintsThePictureOfItsState() {
  PushButtonClass button;
  button.SetPicName(kMin);
  // A translucent top-level button shows nothing but what it paints.
  button.setAttribute(Qt::WA_TranslucentBackground);
  const struct {
    const char* script;
    const char* suffix;
  } rows[] = {{"", ".png"},
              {"e", "_hover.png"},
              {"ep", "_pressed.png"},
              {"r", "_hover.png"},
              {"l", ".png"}};
  QSet<QRgb> corners;
  for (const auto& row : rows) {
    Play(&button, row.script);
    const QImage expected = Picture(QString(kMin) + row.suffix);
    QVERIFY(!expected.isNull());
    QCOMPARE(uitest::Grab(&button), expected);
    corners.insert(expected.pixel(3, 3));
  }
  QCOMPARE(corners.size(), 3);  // the three pictures do look different
}

void TestButtons::pushButtonSizeFollowsThePicture_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QSize>("size");
  QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(30, 26);
  QTest::newRow("3840x2160") << QSize(3840, 2160) << QSize(60, 52);
}

void TestButtons::pushButtonSizeFollowsThePicture() {
  QFETCH(QSize, screen);
  QFETCH(QSize, size);
  uitest::ScreenScope scope(screen);
  PushButtonClass button;
  button.SetPicName(kMin);
  QCOMPARE(button.size(), size);
  QCOMPARE(button.minimumSize(), size);
  QCOMPARE(button.maximumSize(), size);
}

void TestButtons::pushButtonWithoutPicture() {
  PushButtonClass button;
  button.SetPicName(":/Velmora/Resources/skin2/nothing-here");
  QCOMPARE(button.size(), QSize(0, 0));
  button.grab();  // paints nothing and does not fail
}

// The same click through QTest's own mouse functions on the offscreen platform.
void TestButtons::pushButtonThroughQTest() {
  PushButtonClass button;
  button.SetPicName(kMin);
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  QTest::mouseClick(&button, Qt::LeftButton);
  QCOMPARE(clicked.count(), 1);
  QTest::mouseClick(&button, Qt::RightButton);
  QCOMPARE(clicked.count(), 1);
}

void TestButtons::xButtonEvents_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<int>("clicks");
  QTest::addColumn<bool>("hover");

  QTest::newRow("press emits at once") << "ep" << 1 << true;
  QTest::newRow("release adds nothing") << "epr" << 1 << true;
  QTest::newRow("right press") << "eP" << 0 << true;
  QTest::newRow("double click gives two") << "eprdr" << 2 << true;
  QTest::newRow("leave") << "epl" << 1 << false;
}

void TestButtons::xButtonEvents() {
  QFETCH(QString, script);
  QFETCH(int, clicks);
  QFETCH(bool, hover);

  XButton button(kTab);
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  Play(&button, script);
  QCOMPARE(clicked.count(), clicks);
  for (const QList<QVariant>& args : clicked) QCOMPARE(args.at(0).toBool(), false);
  QCOMPARE(button.IsHover(), hover);
  QVERIFY(!button.isDown());  // presses never reach the tool button: no pressed look
}

void TestButtons::xButtonHighlight_data() {
  QTest::addColumn<bool>("selected");
  QTest::addColumn<QString>("script");
  QTest::addColumn<bool>("lit");
  QTest::newRow("neither") << false << "" << false;
  QTest::newRow("selected, mouse elsewhere") << true << "" << true;
  QTest::newRow("selected, then unselected") << true << "u" << false;
  QTest::newRow("hover") << false << "e" << true;
  QTest::newRow("hover left again") << false << "el" << false;
  QTest::newRow("selected and hover") << true << "e" << true;
}

void TestButtons::xButtonHighlight() {
  QFETCH(bool, selected);
  QFETCH(QString, script);
  QFETCH(bool, lit);

  // Translucent top-level buttons: what shows is only what the button paints.
  XButton plain(kTab);
  plain.setAttribute(Qt::WA_TranslucentBackground);
  const QImage none = uitest::Grab(&plain);
  XButton button(kTab);
  button.setAttribute(Qt::WA_TranslucentBackground);
  button.SetSelected(selected);
  if (script == "u")
    button.SetSelected(false);
  else
    Play(&button, script);
  const QImage img = uitest::Grab(&button);

  // The highlight is a light gradient, transparent at the top and strongest at the bottom.
  const int bottom = img.height() - 1;
  QCOMPARE(qAlpha(none.pixel(1, bottom)), 0);
  if (!lit) {
    QCOMPARE(img, none);
    return;
  }
  QVERIFY2(qAlpha(img.pixel(1, bottom)) >= 120,
           qPrintable(QString::number(qAlpha(img.pixel(1, bottom)))));
  if (script.isEmpty()) {  // without the tool button's own hover look
    QVERIFY(qAbs(qRed(img.pixel(1, bottom)) - 230) <= 3);
    QVERIFY(qAlpha(img.pixel(1, 0)) <= 3);
    QVERIFY(qAlpha(img.pixel(1, img.height() / 2)) < qAlpha(img.pixel(1, bottom)));
  }
}

void TestButtons::xButtonLook() {
  const struct {
    QSize screen;
    QSize size;
    QSize icon;
    int font;
  } rows[] = {{QSize(1920, 1080), QSize(80, 80), QSize(40, 40), 17},
              {QSize(3840, 2160), QSize(160, 160), QSize(80, 80), 34}};
  for (const auto& row : rows) {
    uitest::ScreenScope scope(row.screen);
    XButton button(AdjustSize::IsBigMode() ? ":/big/Resources/skin2/big/cer-normal.png" : kTab);
    QCOMPARE(button.size(), row.size);
    QCOMPARE(button.iconSize(), row.icon);
    QCOMPARE(button.font().pixelSize(), row.font);
    QVERIFY(button.font().bold());
    QCOMPARE(button.toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QCOMPARE(button.objectName(), QString("transparentXButton"));
    QCOMPARE(button.palette().color(QPalette::ButtonText), QColor(230, 230, 230));
    QVERIFY(button.autoRaise());
    // The icon carries the picture at the size it shows.
    QCOMPARE(button.icon().availableSizes().value(0), row.icon);
  }
  // Without its picture the button still has its size and shows its text.
  XButton missing(":/Tab/Resources/skin2/tab/nothing-here.png");
  QCOMPARE(missing.size(), QSize(80, 80));
  QCOMPARE(missing.iconSize(), QSize(0, 0));
}

QTEST_MAIN(TestButtons)
#include "tst_buttons.moc"
