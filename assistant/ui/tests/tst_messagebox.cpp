// The message box: its layout at each scale, whole messages, and every way of closing it.
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "adjustsize.h"
#include "ui_test_support.h"
#include "uilook.h"
#include "xmessagebox.h"

namespace {
const char* const kLongest = "打开升级程序失败！请到官网手动下载最新版本程序！";

QLabel* MessageLabel(XMessageBox& box) {
  for (QLabel* label : box.findChildren<QLabel*>())
    if (label->text() == box.Text()) return label;
  return nullptr;
}
QLabel* LabelByName(XMessageBox& box, const QString& name) {
  for (QLabel* label : box.findChildren<QLabel*>())
    if (label->objectName() == name) return label;
  return nullptr;
}
}  // namespace

class TestMessageBox : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    uilook::InstallFontFallbacks();
    qApp->setFont(uilook::ApplicationFont());
    qApp->setStyleSheet(uilook::ApplicationStyleSheet());
  }
  void cleanup() { AdjustSize::SetScreenSize(QSize(1920, 1080)); }

  void layout_data();
  void layout();
  void messageShowsWhole_data();
  void messageShowsWhole();
  void shortMessageKeepsTheSize();
  void closing_data();
  void closing();
  void cannotBeDragged();
};

void TestMessageBox::layout_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("titleFont");
  QTest::addColumn<QSize>("warning");
  QTest::addColumn<int>("band");
  QTest::newRow("1920x1080") << QSize(1920, 1080) << QSize(280, 160) << 19 << QSize(20, 24) << 40;
  QTest::newRow("3840x2160") << QSize(3840, 2160) << QSize(560, 320) << 38 << QSize(40, 48) << 80;
}

void TestMessageBox::layout() {
  QFETCH(QSize, screen);
  QFETCH(QSize, size);
  QFETCH(int, titleFont);
  QFETCH(QSize, warning);
  AdjustSize::SetScreenSize(screen);

  XMessageBox box;
  box.SetText(QStringLiteral("当前已经是最新版本！"));
  QCOMPARE(box.size(), size);
  QLabel* title = LabelByName(box, "whiteLabel");
  QVERIFY(title);
  QCOMPARE(title->text(), QStringLiteral("提示"));
  QCOMPARE(title->font().pixelSize(), titleFont);
  QVERIFY(title->font().bold());
  QLabel* sign = nullptr;
  for (QLabel* label : box.findChildren<QLabel*>())
    if (!label->pixmap(Qt::ReturnByValue).isNull()) sign = label;
  QVERIFY(sign);
  QCOMPARE(sign->size(), warning);
  // The sign shows a picture drawn at its size, not one enlarged: in big mode the large set's.
  const QImage shown =
      sign->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
  const QString drawn = AdjustSize::IsBigMode() ? ":/big/Resources/skin2/big/warning.png"
                                                : ":/Check/Resources/skin2/check/warning.png";
  QCOMPARE(shown, QPixmap(drawn).toImage().convertToFormat(QImage::Format_ARGB32));

  // The close button keeps its picture's own size at every scale.
  auto* close = box.findChild<QToolButton*>();
  QVERIFY(close);
  QCOMPARE(close->objectName(), QString("closeBtn"));
  const QSize picture = QPixmap(":/Velmora/Resources/skin2/close.png").size();
  QVERIFY(!picture.isEmpty());
  QCOMPARE(close->size(), picture);
  QCOMPARE(close->iconSize(), picture);

  // The header band is 40 pixels high at ratio 1 (from y 5 to 45) and grows with the title row:
  // blue behind the whole title, white below.
  QFETCH(int, band);
  const QImage img = uitest::Grab(&box);
  const int x = img.width() / 2;
  for (int y : {6, band + 4}) {
    const QColor c(img.pixel(x, y));
    QVERIFY2(c.blue() > 150 && c.red() < 90, qPrintable(QString("%1 at %2").arg(c.name()).arg(y)));
  }
  QCOMPARE(QColor(img.pixel(x, band + 6)), QColor(Qt::white));
  QVERIFY(QRect(title->mapTo(&box, QPoint(0, 0)), title->size()).bottom() < band + 5);
}

void TestMessageBox::messageShowsWhole_data() {
  QTest::addColumn<QSize>("screen");
  QTest::newRow("ratio 1") << QSize(1920, 1080);
  QTest::newRow("big mode") << QSize(3840, 2160);
}

// The longest message of the programs wraps and the box grows: every line is inside the label,
// the label inside the white body, and the OK button below it.
void TestMessageBox::messageShowsWhole() {
  QFETCH(QSize, screen);
  AdjustSize::SetScreenSize(screen);
  const QSize base = AdjustSize::AdjustQSize(QSize(280, 160));

  XMessageBox box;
  box.SetText(QString::fromUtf8(kLongest));
  box.show();
  QVERIFY(QTest::qWaitForWindowExposed(&box));
  QLabel* message = MessageLabel(box);
  QVERIFY(message);
  auto* ok = box.findChild<QPushButton*>();
  QVERIFY(ok);

  const QFontMetrics fm(message->font());
  const QRect needed = fm.boundingRect(QRect(0, 0, message->width(), 10000),
                                       Qt::AlignCenter | Qt::TextWordWrap, message->text());
  QVERIFY2(needed.height() <= message->height(),
           qPrintable(QString("needs %1, has %2").arg(needed.height()).arg(message->height())));
  QVERIFY(needed.width() <= message->width());
  const QRect onBox(message->mapTo(&box, QPoint(0, 0)), message->size());
  QVERIFY(onBox.top() >= 45 && onBox.left() >= 10 && onBox.right() <= box.width() - 10);
  QVERIFY(ok->geometry().top() >= onBox.bottom());
  QVERIFY(ok->geometry().bottom() <= box.height() - 10);
  QCOMPARE(box.width(), base.width());
  // At ratio 1 the message does not fit one line of the box: it is wrapped, not cut.
  if (!AdjustSize::IsBigMode()) {
    QVERIFY(fm.horizontalAdvance(message->text()) > message->width());
    QVERIFY(box.height() > base.height());
  }
}

void TestMessageBox::shortMessageKeepsTheSize() {
  XMessageBox box;
  box.SetText(QString::fromUtf8(kLongest));
  box.SetText(QStringLiteral("证书模块加载失败！"));
  QCOMPARE(box.size(), QSize(280, 160));
}

void TestMessageBox::closing_data() {
  QTest::addColumn<int>("how");  // 0 close button, 1 OK button, 2 Escape
  QTest::newRow("close button") << 0;
  QTest::newRow("OK button") << 1;
  QTest::newRow("Escape") << 2;
}

void TestMessageBox::closing() {
  QFETCH(int, how);
  XMessageBox box;
  box.SetText(QStringLiteral("当前已经是最新版本！"));
  bool acted = false;
  QTimer::singleShot(0, &box, [&] {
    acted = true;
    if (how == 0) {
      QTest::mouseClick(box.findChild<QToolButton*>(), Qt::LeftButton);
    } else if (how == 1) {
      QTest::mouseClick(box.findChild<QPushButton*>(), Qt::LeftButton);
    } else {
      QTest::keyClick(&box, Qt::Key_Escape);
    }
  });
  QCOMPARE(box.exec(), 0);
  QVERIFY(acted);
  QVERIFY(!box.isVisible());
}

void TestMessageBox::cannotBeDragged() {
  XMessageBox box;
  box.move(200, 200);
  const QPoint start = box.pos() + QPoint(100, 20);
  uitest::SendMouse(&box, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(100, 20), start);
  uitest::SendMouse(&box, QEvent::MouseMove, Qt::NoButton, QPoint(150, 60), start + QPoint(50, 40),
                    Qt::LeftButton);
  QCOMPARE(box.pos(), QPoint(200, 200));
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
