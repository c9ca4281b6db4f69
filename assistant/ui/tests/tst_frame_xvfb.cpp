// The frameless windows on a real X server (Xvfb, which runs no compositing manager): opaque
// there, translucent with the shadow where a compositor owns the screen or the shadow is forced.
// What the screen shows is read back from the X server, not from the widget.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>
#include <functional>
#include <memory>

#include "compositing.h"
#include "samplewindow.h"
#include "shadowpanel.h"
#include "ui_test_support.h"
#include "uilook.h"
#include "xmessagebox.h"

namespace {

// Claims the compositor's selection of screen 0 for as long as it lives, as a compositing manager
// does when it starts.
class FakeCompositor {
 public:
  FakeCompositor() : connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr);
    atom_ = atom->atom;
    free(atom);
    xcb_set_selection_owner(connection_, window_, atom_, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~FakeCompositor() {
    xcb_destroy_window(connection_, window_);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    xcb_disconnect(connection_);
  }
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  xcb_atom_t atom_ = 0;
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

class TestFrameXvfb : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    uilook::InstallFontFallbacks();
    qApp->setFont(uilook::ApplicationFont());
    qApp->setStyleSheet(uilook::ApplicationStyleSheet());
  }
  void cleanup() { shadowpanel::ForceShadow(false); }

  void compositorIsRead();
  void opaqueWithoutCompositor_data();
  void opaqueWithoutCompositor();
  void forcedShadow();
};

void TestFrameXvfb::compositorIsRead() {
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

void TestFrameXvfb::opaqueWithoutCompositor_data() {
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

void TestFrameXvfb::opaqueWithoutCompositor() {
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
void TestFrameXvfb::forcedShadow() {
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

QTEST_MAIN(TestFrameXvfb)
#include "tst_frame_xvfb.moc"
