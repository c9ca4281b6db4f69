// The frameless windows on a real X server (Xvfb, which runs no compositing manager): opaque
// there, translucent with the shadow where a compositor owns the screen or the shadow is forced.
// What the screen shows is read back from the X server, not from the widget. The tray menu opens
// at the cursor and off a desktop panel.
#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>

#include "compositing.h"
#include "samplewindow.h"
#include "shadowpanel.h"
#include "traysystem.h"
#include "ui_test_support.h"
#include "uilook.h"
#include "xmessagebox.h"

namespace {

// A connection of its own to the X server, as another program on the desktop has: what it
// changes stays until its owner undoes it in `undo` before disconnecting.
class XClient {
 public:
  XClient() : connection_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~XClient() { xcb_disconnect(connection_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t Root() const { return root_; }
  xcb_atom_t Atom(const char* name) const {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
  }
  // Returns once the server has handled every request sent so far.
  void Sync() const {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

// Claims the compositor's selection of screen 0 for as long as it lives, as a compositing manager
// does when it starts.
class FakeCompositor {
 public:
  FakeCompositor() {
    window_ = xcb_generate_id(x_.get());
    xcb_create_window(x_.get(), XCB_COPY_FROM_PARENT, window_, x_.Root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(x_.get(), window_, x_.Atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    x_.Sync();
  }
  ~FakeCompositor() {
    xcb_destroy_window(x_.get(), window_);
    x_.Sync();
  }

 private:
  XClient x_;
  xcb_window_t window_ = 0;
};

// Sets the desktop's work area (what a panel leaves free) for as long as it lives.
class WorkArea {
 public:
  explicit WorkArea(const QRect& area) : atom_(x_.Atom("_NET_WORKAREA")) {
    const uint32_t values[] = {uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()),
                               uint32_t(area.height())};
    xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, x_.Root(), atom_, XCB_ATOM_CARDINAL, 32, 4,
                        values);
    x_.Sync();
  }
  ~WorkArea() {
    xcb_delete_property(x_.get(), x_.Root(), atom_);
    x_.Sync();
  }

 private:
  XClient x_;
  xcb_atom_t atom_;
};

// The pixels of the window as the X server shows them.
QImage OnScreen(QWidget* w) {
  const QRect g = w->geometry();
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, g.x(), g.y(), g.width(), g.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

using Make = std::function<std::unique_ptr<QWidget>()>;

}  // namespace

Q_DECLARE_METATYPE(Make)

class TestDesktopXvfb : public QObject {
  Q_OBJECT

 private:
  static QString ConfigDir() { return QCoreApplication::applicationDirPath() + "/config"; }

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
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
  void cleanup() { shadowpanel::ForceShadow(false); }

  void compositorIsRead();
  void opaqueWithoutCompositor_data();
  void opaqueWithoutCompositor();
  void forcedShadow();
  void trayMenuStaysInWorkArea_data();
  void trayMenuStaysInWorkArea();
};

void TestDesktopXvfb::compositorIsRead() {
  QVERIFY(!compositing::Running());
  QVERIFY(!shadowpanel::ShadowShown());
  {
    FakeCompositor compositor;
    QVERIFY(compositing::Running());
    SampleWindow window;
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
  }
  QVERIFY(!compositing::Running());
  shadowpanel::ForceShadow(true);
  QVERIFY(shadowpanel::ShadowShown());
}

void TestDesktopXvfb::opaqueWithoutCompositor_data() {
  QTest::addColumn<Make>("make");
  QTest::addColumn<QString>("file");
  QTest::newRow("main window") << Make([] { return std::make_unique<SampleWindow>(); })
                               << "frame-opaque-window.png";
  QTest::newRow("message box") << Make([] {
    auto box = std::make_unique<XMessageBox>();
    box->SetText(QStringLiteral("打开升级程序失败！"));
    return std::unique_ptr<QWidget>(std::move(box));
  }) << "frame-opaque-message-box.png";
}

void TestDesktopXvfb::opaqueWithoutCompositor() {
  QFETCH(Make, make);
  QFETCH(QString, file);
  const std::unique_ptr<QWidget> w = make();
  QVERIFY(!w->testAttribute(Qt::WA_TranslucentBackground));
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  // What the widget paints reaches the server a little later.
  const QImage painted = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint middle(w->width() / 2, w->height() / 2);
  QTRY_COMPARE_WITH_TIMEOUT(OnScreen(w.get()).pixel(middle), painted.pixel(middle), 10000);
  const QImage screen = OnScreen(w.get());
  screen.save(uitest::ScreenshotPath(file));

  // No black frame: the margin where the shadow would be is light on every side.
  const int W = w->width();
  const int H = w->height();
  for (const QPoint& p : {QPoint(1, 1), QPoint(W - 2, H - 2), QPoint(3, H / 2),
                          QPoint(W - 4, H / 2), QPoint(W / 2, H - 4)})
    QVERIFY2(
        uitest::Luma(screen.pixel(p)) > 120,
        qPrintable(
            QString("(%1, %2) luma %3").arg(p.x()).arg(p.y()).arg(uitest::Luma(screen.pixel(p)))));
  // A thin grey edge keeps the window apart from a light desktop; inside it the panel is white
  // where the window draws nothing over it.
  for (const QPoint& p : {QPoint(0, 0), QPoint(W - 1, H - 1), QPoint(0, H / 2)})
    QVERIFY(uitest::Luma(screen.pixel(p)) > 60 && uitest::Luma(screen.pixel(p)) < 200);
  if (!qobject_cast<SampleWindow*>(w.get()))
    QCOMPARE(QColor(screen.pixel(8, H - 9)), QColor(Qt::white));
}

// Forced, the shadow's margin is drawn translucent; on this screen, which blends nothing, it shows
// as the black frame that the opaque form avoids.
void TestDesktopXvfb::forcedShadow() {
  shadowpanel::ForceShadow(true);
  XMessageBox box;
  box.SetText(QStringLiteral("打开升级程序失败！"));
  QVERIFY(box.testAttribute(Qt::WA_TranslucentBackground));
  box.show();
  QVERIFY(QTest::qWaitForWindowExposed(&box));
  const QImage painted = uitest::Grab(&box);
  QCOMPARE(qAlpha(painted.pixel(0, 0)), 0);
  QVERIFY(qAlpha(painted.pixel(5, box.height() / 2)) > 0);
  QCOMPARE(QColor(painted.pixel(10, box.height() - 11)), QColor(Qt::white));
  const QPoint middle(box.width() / 2, box.height() / 2);
  QTRY_COMPARE_WITH_TIMEOUT(OnScreen(&box).pixel(middle),
                            painted.convertToFormat(QImage::Format_RGB32).pixel(middle), 10000);
  const QImage screen = OnScreen(&box);
  screen.save(uitest::ScreenshotPath("frame-forced-shadow.png"));
  QVERIFY(uitest::Luma(screen.pixel(0, 0)) < 30);
}

void TestDesktopXvfb::trayMenuStaysInWorkArea_data() {
  QTest::addColumn<QSize>("layout");
  QTest::newRow("ratio 1") << QSize(1920, 1080);
  QTest::newRow("big mode") << QSize(3840, 2160);
}

// The icon sits in a panel at an edge of the screen; its menu opens beside the cursor, on the
// screen and off the panel, whichever corner the cursor is in.
void TestDesktopXvfb::trayMenuStaysInWorkArea() {
  QFETCH(QSize, layout);
  uitest::ScreenScope scope(layout);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect full = screen->geometry();
  const QRect work = full.adjusted(0, 0, 0, -40);  // a 40 px panel along the bottom
  WorkArea panel(work);
  QTRY_COMPARE_WITH_TIMEOUT(screen->availableGeometry(), work, 10000);

  for (const QPoint& cursor :
       {full.bottomRight(), QPoint(full.right() - 2, full.bottom() - 20), full.topRight(),
        QPoint(full.left() + 2, full.bottom() - 5), QPoint(full.center().x(), full.bottom() - 1)}) {
    TraySystem tray;
    QMenu* menu = tray.Menu();
    QCursor::setPos(cursor);
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), cursor, 10000);
    menu->popup(cursor);
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const QRect at = menu->geometry();
    QVERIFY2(work.contains(at), qPrintable(QString("menu at %1,%2 %3x%4 for the cursor at %5,%6")
                                               .arg(at.x())
                                               .arg(at.y())
                                               .arg(at.width())
                                               .arg(at.height())
                                               .arg(cursor.x())
                                               .arg(cursor.y())));
    // Still at the cursor: it touches the cursor's column, and its row where the panel leaves it.
    QVERIFY(at.left() <= cursor.x() + 1 && at.right() >= cursor.x() - 1);
    if (work.contains(cursor)) QVERIFY(at.top() <= cursor.y() + 1 && at.bottom() >= cursor.y() - 1);
    menu->hide();
  }
}

QTEST_MAIN(TestDesktopXvfb)
#include "tst_desktop_xvfb.moc"
