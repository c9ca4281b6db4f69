// Renders the shell pages and the notice pop-up as they show, at ratio 1 and in big mode, into
// build/screenshots/, and checks that they look finished: every text whole inside its widget and
// drawn, every picture loaded, nothing outside the page.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>
#include <memory>

#include "adjustsize.h"
#include "loadclass.h"
#include "pages/aboutviewdlg.h"
#include "pages/drivertabledlg.h"
#include "pages/newsdlg.h"
#include "pages/newsnoticedlg.h"
#include "pages/selfbutton.h"
#include "pages/servicedlg.h"
#include "pages/settingtopdlg.h"
#include "pages/switchcontrol.h"
#include "pages_test_support.h"
#include "platform/testing/temp_machine.h"
#include "ui_test_support.h"
#include "xmessagebox.h"

namespace {

// Walks up the parents starting with the widget itself, so a widget counts as inside itself. A
// null widget gives false.
bool Inside(QWidget* w, QWidget* ancestor) {
  for (QWidget* p = w; p; p = p->parentWidget())
    if (p == ancestor) return true;
  return false;
}

// Pixels of the area that differ clearly from its first pixel: the ink of a text.
int Ink(const QImage& img, const QRect& area) {
  // Cut to the image first, so the loops never read a pixel outside it. An area wholly outside has
  // no ink and is then reported as not drawn.
  const QRect r = area.intersected(img.rect());
  if (r.isEmpty()) return 0;
  // The top left pixel stands for the background, so the area must begin on plain ground and not
  // on a glyph.
  const QColor ground = img.pixel(r.topLeft());
  int count = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = img.pixel(x, y);
      // Compares brightness and not hue. The margin of 25 leaves out faint edges, and two colours
      // of equal brightness count as the same.
      if (qAbs(uitest::Luma(c) - uitest::Luma(ground)) > 25) ++count;
    }
  return count;
}

// What looks unfinished in the rendered widget: cut or undrawn texts, missing pictures, parts
// outside it. The scroll area's content and the web view's own drawing are judged apart.
QStringList Unfinished(QWidget* top, const QImage& img, QWidget* scrolled = nullptr) {
  QStringList problems;
  for (QWidget* w : top->findChildren<QWidget*>()) {
    // Asks whether the widget would show along with top, which does not depend on top itself being
    // on the screen.
    if (!w->isVisibleTo(top)) continue;
    // The same rectangle is checked against top and used to read the image, so img must be a
    // rendering of top with one pixel for each unit.
    const QRect onTop(w->mapTo(top, QPoint(0, 0)), w->size());
    // Content of the scroll area may rightly lie beyond the page and be missing from its picture.
    // It is excused from the place and ink checks, but its texts must still fit.
    const bool clipped = scrolled && Inside(w, scrolled);
    if (!clipped && !top->rect().contains(onTop))
      problems << QString("%1 '%2' outside").arg(w->metaObject()->className(), w->objectName());
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (!label->text().isEmpty()) {
        const QFontMetrics fm(label->font());
        const QRect room = label->contentsRect();
        // A wrapping label is measured by the height its lines need at its width. A single line is
        // measured by its advance and the tight height of its glyphs, so unused room above and
        // below the letters does not count as cut.
        const bool fits = label->wordWrap()
                              ? label->heightForWidth(label->width()) <= label->height()
                              : fm.horizontalAdvance(label->text()) <= room.width() &&
                                    fm.tightBoundingRect(label->text()).height() <= room.height();
        if (!fits) problems << "text cut: " + label->text();
        if (!clipped && Ink(img, onTop) < 10) problems << "text not drawn: " + label->text();
      } else if (label->pixmap(Qt::ReturnByValue).isNull()) {
        // A label without text should carry a picture, so one with neither is taken for a picture
        // that did not load.
        problems << "empty label " + label->objectName();
      }
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      const QFontMetrics fm(button->font());
      int needed = fm.horizontalAdvance(button->text());
      if (!button->icon().isNull()) {
        // Counts text and icon without the gap or padding between them, so it is a lower bound: a
        // text of 60 and an icon of 16 need at least 76 pixels.
        needed += button->iconSize().width();
        // An icon made from a missing file is not null, but it offers no sizes. That is how a lost
        // picture shows.
        if (button->icon().availableSizes().isEmpty()) problems << "button without picture";
      }
      if (needed > button->width()) problems << "button text cut: " + button->text();
      if (!clipped && Ink(img, onTop) < 10) problems << "button not drawn: " + button->text();
    }
  }
  return problems;
}

// A file that cannot be written gives a warning only, because the callers judge the returned image
// and not the file.
QImage Save(QWidget* w, const QString& name) {
  const QImage img = uitest::Grab(w);
  const QString path = uitest::ScreenshotPath(name);
  if (!img.save(path)) qWarning("cannot write %s", qPrintable(path));
  return img;
}

// Gives "page-about.png" for factor 1 and "page-about-big.png" otherwise, so the two renderings do
// not overwrite each other.
QString Suffix(int factor) { return factor == 1 ? ".png" : "-big.png"; }

}  // namespace

class TestPageScreenshots : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  // The screen size is static state shared by all pages, so each row puts it back for the next.
  void cleanup() { AdjustSize::SetScreenSize(QSize(1920, 1080)); }

  void noticePage_data() { screens(); }
  void noticePage();
  void noticePopUp_data() { screens(); }
  void noticePopUp();
  void settingsPage_data() { screens(); }
  void settingsPage();
  void settingsVersionResult_data() { screens(); }
  void settingsVersionResult();
  void servicePage_data() { screens(); }
  void servicePage();
  void aboutPage_data() { screens(); }
  void aboutPage();

 private:
  void screens();

  // Declared before host_, so it is also destroyed after it, in the same order as
  // cleanupTestCase() uses.
  std::unique_ptr<platform::testing::TempMachine> machine_;
  std::unique_ptr<LoadClass> host_;
};

// Fills the rows for every test here. Each test fetches the columns "screen" and "factor", so the
// shared rows must supply both.
void TestPageScreenshots::screens() { pagestest::ScreenRows(); }

// The files must be in place before the host and its module are used. A check that fails here
// makes QtTest skip all tests of the class.
void TestPageScreenshots::initTestCase() {
  pagestest::UseProgramLook();
  machine_ = std::make_unique<platform::testing::TempMachine>();
  QVERIFY(pagestest::WriteAppFile(
      "config/version.ini", pagestest::ReadFile(VELMORA_SOURCE_DIR "/package/config/version.ini")));
  QVERIFY(pagestest::WriteAppFile(
      "config/driverCfg.xml",
      pagestest::ReadFile(VELMORA_SOURCE_DIR "/package/config/driverCfg.xml")));
  // The settings test waits for the switch position that belongs to AUTOSTART=1, so the two have
  // to change together.
  QVERIFY(pagestest::WriteAppFile("config/clientCfg.ini",
                                  "[CLIENT_SECTION]\nAUTOSTART=1\nUKEYSTART=0\n"));
  host_ = std::make_unique<LoadClass>();
  QVERIFY(host_->LoadDriverModule(QStringLiteral(VELMORA_SUITE_DIR "/Estrovel.dll")));
  QVector<t_driver_info> list;
  // The list itself is dropped. The call shows early that the driver list can be read, before a
  // page has to show it.
  QVERIFY(host_->m_driverModule->GetDriverCfgList(list));
}

void TestPageScreenshots::cleanupTestCase() {
  host_.reset();
  machine_.reset();
  QDir(pagestest::AppDir() + "/config").removeRecursively();
}

void TestPageScreenshots::noticePage() {
  QFETCH(QSize, screen);
  QFETCH(int, factor);
  // Comes before the page is built, because the view's size is compared straight after
  // construction, before any show().
  AdjustSize::SetScreenSize(screen);
  NewsDlg page;
  QWebView* view = page.findChild<QWebView*>();
  QCOMPARE(view->size(), QSize(850, 500) * factor);
  // The maker's page as it would come, without the network.
  QSignalSpy loaded(view, &QWebView::loadFinished);
  // The font size grows with the factor, 16 or 32 pixels, so the text keeps its proportion to the
  // view in big mode. The base address gives the content the maker's host.
  view->setHtml(QString("<html><body style='font-family:\"%1\";font-size:%2px;color:#274abe'>"
                        "<h2>最新动向</h2><p>关于数字证书年度更新的通知</p>"
                        "<p>证书助手新版本发布公告</p></body></html>")
                    .arg(QString::fromUtf8(uilook::kYaHei))
                    .arg(16 * factor),
                QUrl("https://www.velmora.cn/a/zuixindongxiang/"));
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, 30000);
  const QImage img = Save(&page, "page-notices" + Suffix(factor));
  // Asks for more ink at a larger factor, above 200 pixels at 1 and above 400 at 2. A blank view
  // would have none.
  QVERIFY(Ink(img, QRect(view->pos(), view->size())) > 200 * factor);
}

void TestPageScreenshots::noticePopUp() {
  QFETCH(QSize, screen);
  QFETCH(int, factor);
  AdjustSize::SetScreenSize(screen);
  t_msg_info notice;
  notice.content =
      QStringLiteral("尊敬的用户：您的数字证书将于30天后到期，请及时办理证书更新，以免影响使用。");
  NewsNoticeDlg popup(&notice);
  popup.show();
  QVERIFY(QTest::qWaitForWindowExposed(&popup));
  const QImage img = Save(&popup, "notice-popup" + Suffix(factor));
  QStringList problems = Unfinished(&popup, img);
  // The buttons stand on the white body, which shows between and inside them.
  for (QPushButton* b : popup.findChildren<QPushButton*>()) {
    const QRect r(b->mapTo(&popup, QPoint(0, 0)), b->size());
    // right() is the last column inside the button, so this point lies four columns past it at
    // half height. The other point lies four pixels in from the top left corner, clear of the
    // text.
    const QPoint gap(r.right() + 4, r.center().y());
    const QPoint inside(r.left() + 4, r.top() + 4);
    for (const QPoint& p : {gap, inside})
      if (uitest::Luma(img.pixel(p)) < 200) problems << "dark behind " + b->text();
  }
  // The problems are gathered and reported together, so one run names all of them.
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
}

void TestPageScreenshots::settingsPage() {
  QFETCH(QSize, screen);
  QFETCH(int, factor);
  AdjustSize::SetScreenSize(screen);
  SettingTopDlg page;
  // Has to come before RefreshDriverTable(), whose two rows are checked below.
  page.SetDriverModule(host_->m_driverModule);
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  page.RefreshDriverTable();
  page.RefreshSwitchState();
  // Polled, since the knob need not be in place when RefreshSwitchState() returns. The value 24
  // holds for both factors.
  QTRY_VERIFY(page.AutoStartSwitch()->KnobX() == 24);
  QCOMPARE(page.DriverTable()->Table()->rowCount(), 2);
  QWidget* content = page.ScrollArea()->widget();

  const QImage top = Save(&page, "page-settings" + Suffix(factor));
  // Passing the content excuses its widgets from the place and ink checks here. They get them
  // below, against a picture of the whole content.
  QStringList problems = Unfinished(&page, top, content);
  // What the scroll area shows of its content, judged in the content's own rendering.
  const QImage whole = uitest::Grab(content);
  problems += Unfinished(content, whole);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));

  // Scrolled down to the driver table.
  QScrollBar* bar = page.ScrollArea()->verticalScrollBar();
  // The bar cannot go past its maximum: with a maximum of 300 and a table at 420 the target is
  // 300, and waiting for 420 would never end well.
  const int target = qMin(bar->maximum(), page.DriverTable()->y());
  bar->setValue(target);
  QTRY_COMPARE(bar->value(), target);
  const QImage bottom = Save(&page, "page-settings-drivers" + Suffix(factor));
  QTableWidget* table = page.DriverTable()->Table();
  const QRect tableOnPage(table->mapTo(&page, QPoint(0, 0)), table->size());
  QVERIFY(page.rect().intersects(tableOnPage));
  // Part of the table may still lie below the page, so just the part that shows is searched for
  // ink.
  QVERIFY(Ink(bottom, tableOnPage.intersected(page.rect())) > 100);
}

// The result of a version check as the settings page shows it: its box over the page, the whole
// message inside the box.
void TestPageScreenshots::settingsVersionResult() {
  QFETCH(QSize, screen);
  QFETCH(int, factor);
  AdjustSize::SetScreenSize(screen);
  SettingTopDlg page;
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  const QString message = QStringLiteral("当前已经是最新版本！");
  QImage composed;
  QStringList problems;
  QTimer poll;
  // ShowVersionResult() does not return until its box is closed, so the box is examined from a
  // timer that fires inside the box's own event loop.
  connect(&poll, &QTimer::timeout, &page, [&] {
    auto* box = qobject_cast<XMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Stopped before the work, so that no later tick can examine the box again.
    poll.stop();
    const QImage boxImage = uitest::Grab(box);
    // Problems are collected and not checked on the spot: a failing QVERIFY would leave just the
    // lambda, with the box still open and the test hanging.
    if (box->Text() != message) problems << "box says " + box->Text();
    problems += Unfinished(box, boxImage);
    composed = uitest::Grab(&page);
    QPainter painter(&composed);
    // Centres the box on the page's picture: a box 400 wide on a page of 850 starts at 225.
    painter.drawImage((composed.width() - boxImage.width()) / 2,
                      (composed.height() - boxImage.height()) / 2, boxImage);
    // Ends the box's event loop and lets ShowVersionResult() return to the test.
    box->close();
  });
  poll.start(10);
  page.ShowVersionResult(message, false);
  // Still null if the timer never met a visible message box, in which case nothing above was
  // judged.
  QVERIFY(!composed.isNull());
  QVERIFY(composed.save(uitest::ScreenshotPath("page-settings-version" + Suffix(factor))));
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
  QVERIFY(page.CheckVersionButton()->isEnabled());
}

void TestPageScreenshots::servicePage() {
  QFETCH(QSize, screen);
  QFETCH(int, factor);
  AdjustSize::SetScreenSize(screen);
  ServiceDlg page;
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  const QImage img = Save(&page, "page-service" + Suffix(factor));
  QStringList problems = Unfinished(&page, img);
  uitest::SendEnter(page.HomeTile());
  // Taken with the mouse over the tile, so the lit text and picture are judged as well as the
  // normal ones.
  const QImage hovered = Save(&page, "page-service-hover" + Suffix(factor));
  problems += Unfinished(&page, hovered);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
}

void TestPageScreenshots::aboutPage() {
  QFETCH(QSize, screen);
  QFETCH(int, factor);
  AdjustSize::SetScreenSize(screen);
  // Gives the page a white ground to stand on. It is declared before the page, so the page is
  // destroyed first and the holder does not delete a child that lives on the stack.
  QWidget holder;
  QPalette white = holder.palette();
  white.setColor(QPalette::Window, Qt::white);
  holder.setPalette(white);
  holder.setAutoFillBackground(true);
  AboutViewDlg page(&holder);
  // Without this the holder could be smaller than the page and cut it off on the screen.
  holder.resize(page.size());
  holder.show();
  QVERIFY(QTest::qWaitForWindowExposed(&holder));
  const QImage img = Save(&page, "page-about" + Suffix(factor));
  const QStringList problems = Unfinished(&page, img);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
}

QTEST_MAIN(TestPageScreenshots)
#include "tst_page_screenshots.moc"
