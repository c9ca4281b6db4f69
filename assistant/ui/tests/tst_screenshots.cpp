// Renders the composed windows as they show, at ratio 1 and in big mode, into build/screenshots/,
// and checks that they look finished: sizes, the title colour, Chinese text that actually drew,
// and every picture the windows name present in the resources.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "adjustsize.h"
#include "bottomdlg.h"
#include "samplewindow.h"
#include "titleclass.h"
#include "traysystem.h"
#include "ui_test_support.h"
#include "uilook.h"
#include "xbutton.h"
#include "xmessagebox.h"

namespace {

const char* const kLongest = "打开升级程序失败！请到官网手动下载最新版本程序！";
const QColor kTitleBlue(0x27, 0x4a, 0xbe);

// Pixels of a region that stand out from its background: light ones on a dark band or dark ones
// on a light body.
int GlyphPixels(const QImage& img, const QRect& area, bool lightOnDark) {
  int count = 0;
  const QRect r = area.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const int luma = uitest::Luma(img.pixel(x, y));
      if (lightOnDark ? luma > 200 : luma < 110) ++count;
    }
  return count;
}

bool Near(QColor a, QColor b, int tolerance) {
  return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
         qAbs(a.blue() - b.blue()) <= tolerance;
}

QRect On(QWidget* top, QWidget* child) {
  return QRect(child->mapTo(top, QPoint(0, 0)), child->size());
}

QImage Save(QWidget* w, const QString& name) {
  const QImage img = uitest::Grab(w);
  const QString path = uitest::ScreenshotPath(name);
  if (!img.save(path)) qWarning("cannot write %s", qPrintable(path));
  return img;
}

}  // namespace

class TestScreenshots : public QObject {
  Q_OBJECT

 private:
  static QString ConfigDir() { return QCoreApplication::applicationDirPath() + "/config"; }

 private slots:
  void initTestCase() {
    uilook::InstallFontFallbacks();
    qApp->setFont(uilook::ApplicationFont());
    qApp->setStyleSheet(uilook::ApplicationStyleSheet());
    // The shipped version file beside the program, as in the installed suite.
    QDir().mkpath(ConfigDir());
    QFile::remove(ConfigDir() + "/version.ini");
    QVERIFY(QFile::copy(VELMORA_SOURCE_DIR "/package/config/version.ini",
                        ConfigDir() + "/version.ini"));
  }
  void cleanupTestCase() { QDir(ConfigDir()).removeRecursively(); }
  void cleanup() { AdjustSize::SetScreenSize(QSize(1920, 1080)); }

  void everyNamedPictureLoads();
  void fontsFallBackToTheCjkFont();
  void sampleWindow_data();
  void sampleWindow();
  void hoveredTab_data();
  void hoveredTab();
  void messageBox_data();
  void messageBox();
  void trayMenu_data();
  void trayMenu();
};

// The pictures that the windows of the assistant and the updaters name.
void TestScreenshots::everyNamedPictureLoads() {
  const QStringList pictures{":/Velmora/Resources/skin2/CA-logo.png",
                             ":/Velmora/Resources/skin2/logo-long.png",
                             ":/Velmora/Resources/skin2/16-16.png",
                             ":/Velmora/Resources/skin2/close.png",
                             ":/Tab/Resources/skin2/bg.png",
                             ":/Tab/Resources/skin2/tab/test-normal.png",
                             ":/Tab/Resources/skin2/tab/cer-normal.png",
                             ":/Tab/Resources/skin2/tab/news-normal.png",
                             ":/Tab/Resources/skin2/tab/service-normal.png",
                             ":/big/Resources/skin2/big/ca_big.png",
                             ":/big/Resources/skin2/big/long_big.png",
                             ":/big/Resources/skin2/big/test-normal.png",
                             ":/big/Resources/skin2/big/cer-normal.png",
                             ":/big/Resources/skin2/big/news-normal.png",
                             ":/big/Resources/skin2/big/service-normal.png",
                             ":/Check/Resources/skin2/check/warning.png",
                             ":/Setting/Resources/skin2/setting/setting.png",
                             ":/Setting/Resources/skin2/setting/on-off.png",
                             ":/Setting/Resources/skin2/setting/start.png",
                             ":/Setting/Resources/skin2/setting/drive.png",
                             ":/Setting/Resources/skin2/about.png",
                             ":/Setting/Resources/skin2/msg_read_ico.png",
                             ":/Service/Resources/skin2/service/app-normal.png",
                             ":/Service/Resources/skin2/service/app-checked.png",
                             ":/Service/Resources/skin2/service/home-normal.png",
                             ":/Service/Resources/skin2/service/home-checked.png",
                             ":/images/a/1.png",
                             ":/images/a/2.png",
                             ":/images/a/3.png",
                             ":/images/a/4.png"};
  for (const QString& path : pictures) {
    QVERIFY2(QFile::exists(path), qPrintable(path));
    const QImage img(path);
    QVERIFY2(!img.isNull(), qPrintable(path));
    // Drawn pictures, not empty canvases.
    int opaque = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) opaque += qAlpha(img.pixel(x, y)) > 128;
    QVERIFY2(opaque > 0, qPrintable(path));
  }
  // Picture buttons are named without suffix and need all three states.
  for (const char* name : {"min", "close", "setting"})
    for (const char* state : {"", "_hover", "_pressed"}) {
      const QString path = QString(":/Velmora/Resources/skin2/%1%2").arg(name, state);
      QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
    }
  // The large set is the normal set at twice the pixels.
  const QStringList twins{"test-normal", "cer-normal", "news-normal", "service-normal"};
  for (const QString& twin : twins)
    QCOMPARE(QImage(":/big/Resources/skin2/big/" + twin + ".png").size(),
             QImage(":/Tab/Resources/skin2/tab/" + twin + ".png").size() * 2);
  QCOMPARE(QImage(":/big/Resources/skin2/big/ca_big.png").size(),
           QImage(":/Velmora/Resources/skin2/CA-logo.png").size() * 2);
  for (const char* name : {"min", "close", "setting"})
    for (const char* state : {"", "_hover", "_pressed"})
      QCOMPARE(QImage(QString(":/big/Resources/skin2/big/%1%2.png").arg(name, state)).size(),
               QImage(QString(":/Velmora/Resources/skin2/%1%2.png").arg(name, state)).size() * 2);
  QCOMPARE(QImage(":/big/Resources/skin2/big/warning.png").size(),
           QImage(":/Check/Resources/skin2/check/warning.png").size() * 2);
  QVERIFY(!uilook::ApplicationStyleSheet().isEmpty());
  QVERIFY(uilook::ApplicationStyleSheet().contains("QLabel#whiteLabel"));
}

void TestScreenshots::fontsFallBackToTheCjkFont() {
  for (const char* family : {uilook::kYaHei, uilook::kSimSun}) {
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(13);
    QCOMPARE(QFontInfo(font).family(), QString::fromLatin1(uilook::kCjkFallback));
    QVERIFY(QFontMetrics(font).inFont(QChar(0x8bc1)));  // 证
  }
}

void TestScreenshots::sampleWindow_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QSize>("size");
  QTest::newRow("ratio 1") << QSize(1920, 1080) << "sample-window.png" << QSize(850, 600);
  QTest::newRow("big mode") << QSize(3840, 2160) << "sample-window-big.png" << QSize(1700, 1200);
}

void TestScreenshots::sampleWindow() {
  QFETCH(QSize, screen);
  QFETCH(QString, file);
  QFETCH(QSize, size);
  AdjustSize::SetScreenSize(screen);

  SampleWindow window;
  window.Title()->SetIndexFocus(0);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const QImage img = Save(&window, file);
  QCOMPARE(img.size(), size);

  // The title band has the title colour where nothing is drawn over it.
  TitleClass* title = window.Title();
  const QRect band = On(&window, title);
  QCOMPARE(band.height(), AdjustSize::AdjustHeight(110));
  const QPoint empty(band.left() + band.width() * 5 / 8, band.top() + band.height() / 2);
  QVERIFY2(Near(img.pixel(empty), kTitleBlue, 24), qPrintable(QColor(img.pixel(empty)).name()));

  // The Chinese title drew light glyphs on the band, and the tab texts too.
  QLabel* text = nullptr;
  for (QLabel* l : title->findChildren<QLabel*>())
    if (l->objectName() == "whiteLabel") text = l;
  QVERIFY(text);
  const QRect textRect = On(&window, text);
  const int titleGlyphs = GlyphPixels(img, textRect, true);
  QVERIFY2(titleGlyphs > textRect.height() * 2, qPrintable(QString::number(titleGlyphs)));
  QVERIFY(GlyphPixels(img, textRect, true) < textRect.width() * textRect.height() / 2);
  for (XButton* tab : title->Tabs()) {
    const QRect r = On(&window, reinterpret_cast<QWidget*>(tab));
    QVERIFY(GlyphPixels(img, r.adjusted(0, r.height() * 2 / 3, 0, 0), true) > 10);
  }

  // The page area is light, the bottom bar shows its white texts on the band.
  const QRect page = On(&window, window.PageArea());
  QCOMPARE(QColor(img.pixel(page.center())), QColor(250, 250, 250));
  // It fills the width inside the 5 px margins and reaches down to the bottom bar: no strip of
  // the band beside or below it.
  QCOMPARE(page.left(), 5);
  QCOMPARE(page.right(), img.width() - 6);
  QCOMPARE(page.top(), band.bottom() + 1);
  QCOMPARE(page.bottom() + 1, On(&window, window.Bottom()).top());
  QCOMPARE(QColor(img.pixel(img.width() - 6, page.center().y())), QColor(250, 250, 250));
  BottomDlg* bottom = window.Bottom();
  QVERIFY(GlyphPixels(img, On(&window, bottom->NameLabel()), true) > 10);
  QVERIFY(GlyphPixels(img, On(&window, bottom->SiteButton()), true) > 10);
  QVERIFY(GlyphPixels(img, On(&window, bottom->VersionLabel()), true) > 10);
  QVERIFY(bottom->VersionLabel()->text().startsWith(QStringLiteral("版本：1.")));
  // The site button is a link on the band, not a box of its own.
  const QRect site = On(&window, bottom->SiteButton());
  QVERIFY(Near(img.pixel(site.topLeft() + QPoint(1, 1)), kTitleBlue, 40));
}

void TestScreenshots::hoveredTab_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QString>("file");
  QTest::newRow("ratio 1") << QSize(1920, 1080) << "tab-hover.png";
  QTest::newRow("big mode") << QSize(3840, 2160) << "tab-hover-big.png";
}

// The mouse over a tab lights it softly: its white picture and text stay readable on the band.
void TestScreenshots::hoveredTab() {
  QFETCH(QSize, screen);
  QFETCH(QString, file);
  AdjustSize::SetScreenSize(screen);

  SampleWindow window;
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  XButton* tab = window.Title()->Tabs().at(1);
  auto* widget = reinterpret_cast<QWidget*>(tab);
  const QImage plain = uitest::Grab(&window);
  // What the platform does when the pointer comes over it: under-mouse state, then the events.
  widget->setAttribute(Qt::WA_UnderMouse, true);
  uitest::SendEnter(widget);
  QHoverEvent hover(QEvent::HoverEnter, QPointF(5, 5), QPointF(-1, -1));
  QApplication::sendEvent(widget, &hover);
  QVERIFY(tab->IsHover());
  QVERIFY(widget->underMouse());
  const QImage img = Save(&window, file);
  const QRect r = On(&window, widget);

  // The text row: its left and right ends show the lit band, its middle the glyphs.
  const QRect textRow = r.adjusted(0, r.height() * 3 / 4, 0, -2);
  const int background = uitest::Luma(img.pixel(textRow.left() + 1, textRow.center().y()));
  QVERIFY2(background < 170, qPrintable(QString("lit band luma %1").arg(background)));
  int glyphs = 0;
  for (int y = textRow.top(); y <= textRow.bottom(); ++y)
    for (int x = textRow.left(); x <= textRow.right(); ++x)
      glyphs += uitest::Luma(img.pixel(x, y)) - background > 50;
  QVERIFY2(glyphs > 10 * screen.width() / 1920, qPrintable(QString::number(glyphs)));
  // The white picture above the text stands out too.
  const QRect icon(On(&window, widget).topLeft() + QPoint(r.width() / 4, r.height() / 8),
                   QSize(r.width() / 2, r.height() / 2));
  QVERIFY(GlyphPixels(img, icon, true) > 10);

  // The highlight is the soft gradient: the top of the tab as without it, the bottom lighter; it
  // goes again with the mouse.
  const QPoint top(r.left() + 1, r.top() + 1);
  // (the tab's lowest rows may lie under the page area)
  const QPoint bottom(r.left() + 1, qMin(r.bottom(), On(&window, window.Title()).bottom()) - 1);
  QVERIFY(qAbs(uitest::Luma(img.pixel(top)) - uitest::Luma(plain.pixel(top))) <= 3);
  QVERIFY(uitest::Luma(img.pixel(bottom)) > uitest::Luma(plain.pixel(bottom)) + 30);
  widget->setAttribute(Qt::WA_UnderMouse, false);
  uitest::SendLeave(widget);
  QVERIFY(!tab->IsHover());
  QCOMPARE(uitest::Grab(&window).pixel(bottom), plain.pixel(bottom));
}

void TestScreenshots::messageBox_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("width");
  QTest::newRow("ratio 1") << QSize(1920, 1080) << "message-box.png" << 280;
  QTest::newRow("big mode") << QSize(3840, 2160) << "message-box-big.png" << 560;
}

void TestScreenshots::messageBox() {
  QFETCH(QSize, screen);
  QFETCH(QString, file);
  QFETCH(int, width);
  AdjustSize::SetScreenSize(screen);

  XMessageBox box;
  box.SetText(QString::fromUtf8(kLongest));
  box.show();
  QVERIFY(QTest::qWaitForWindowExposed(&box));
  const QImage img = Save(&box, file);
  QCOMPARE(img.width(), width);
  QVERIFY(img.height() >= AdjustSize::AdjustHeight(160));

  QVERIFY(Near(img.pixel(width / 2, 25), kTitleBlue, 24));
  QLabel* title = nullptr;
  QLabel* message = nullptr;
  for (QLabel* l : box.findChildren<QLabel*>()) {
    if (l->objectName() == "whiteLabel") title = l;
    if (l->text() == box.Text()) message = l;
  }
  QVERIFY(title && message);
  QVERIFY(GlyphPixels(img, On(&box, title), true) > 20);
  // Dark message text on the white body, on each of its lines.
  const QRect text = On(&box, message);
  const int lineHeight = message->fontMetrics().height();
  const int lines = text.height() / lineHeight;
  QVERIFY(lines >= 1);
  for (int i = 0; i < lines; ++i) {
    const QRect line(text.left(),
                     text.top() + (text.height() - lines * lineHeight) / 2 + i * lineHeight,
                     text.width(), lineHeight);
    QVERIFY2(GlyphPixels(img, line, false) > 20, qPrintable(QString("line %1").arg(i)));
  }
  auto* ok = box.findChild<QPushButton*>();
  QVERIFY(ok && On(&box, ok).bottom() < img.height() - 10);
}

void TestScreenshots::trayMenu_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QString>("file");
  QTest::addColumn<int>("width");
  QTest::newRow("ratio 1") << QSize(1920, 1080) << "tray-menu.png" << 120;
  QTest::newRow("big mode") << QSize(3840, 2160) << "tray-menu-big.png" << 240;
}

void TestScreenshots::trayMenu() {
  QFETCH(QSize, screen);
  QFETCH(QString, file);
  QFETCH(int, width);
  AdjustSize::SetScreenSize(screen);

  TraySystem tray;
  QMenu* menu = tray.Menu();
  menu->popup(QPoint(100, 100));
  QVERIFY(QTest::qWaitForWindowExposed(menu));
  const QImage img = Save(menu, file);
  QCOMPARE(img.width(), width);
  // Both entries drew dark text on the white menu.
  const QList<QAction*> actions = menu->actions();
  QCOMPARE(actions.size(), 2);
  for (QAction* action : actions) {
    const QRect item = menu->actionGeometry(action);
    QVERIFY(item.height() >= AdjustSize::AdjustHeight(22));
    QVERIFY2(GlyphPixels(img, item, false) > 15, qPrintable(action->text()));
  }
  QCOMPARE(QColor(img.pixel(width / 2, 1)), QColor(Qt::white));
  menu->hide();
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
