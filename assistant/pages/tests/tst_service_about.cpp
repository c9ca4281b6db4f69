// The service hall's tiles under the mouse and the static about page.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QtTest>

#include "adjustsize.h"
#include "pages/aboutviewdlg.h"
#include "pages/selfbutton.h"
#include "pages/servicedlg.h"
#include "pages_test_support.h"
#include "ui_test_support.h"

namespace {
// The same colour as the tile's normal text, #b3afff, at an alpha of 51 out of 255, which is one
// fifth. The other two are opaque.
const QColor kOutside(179, 175, 255, 51);
const QColor kHover(39, 74, 190, 255);
const QColor kPressed(39, 74, 255, 255);

QColor TextColour(SelfButton* tile) {
  // Reads the colour from the label's palette, where the style sheet's text colour also arrives,
  // so no pixels need to be searched.
  return tile->TextLabel()->palette().color(QPalette::WindowText);
}
}  // namespace

class TestServiceAbout : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { pagestest::UseProgramLook(); }
  void cleanup() { AdjustSize::SetScreenSize(QSize(1920, 1080)); }

  void aTileLightsUpUnderTheMouse();
  void anyPressOnTheHomeTileOpensTheWebSite_data();
  void anyPressOnTheHomeTileOpensTheWebSite();
  void theServicePageSizes_data();
  void theServicePageSizes();
  void theAboutPageShowsItsProfileWhole_data();
  void theAboutPageShowsItsProfileWhole();
};

void TestServiceAbout::aTileLightsUpUnderTheMouse() {
  ServiceDlg page;
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  SelfButton* tile = page.AppTile();
  // Kept for two comparisons: the hover picture must differ from it, and after the mouse leaves it
  // must be back exactly.
  const QImage normalPicture = tile->PictureLabel()->pixmap(Qt::ReturnByValue).toImage();
  QVERIFY(!normalPicture.isNull());
  QCOMPARE(tile->FillColor(), kOutside);
  QCOMPARE(TextColour(tile), QColor("#b3afff"));

  uitest::SendEnter(tile);
  QCOMPARE(tile->FillColor(), kHover);
  QCOMPARE(tile->cursor().shape(), Qt::PointingHandCursor);
  QCOMPARE(tile->TextLabel()->objectName(), QString("serviceDlgTextHover"));
  // The style sheet's rule for the new name is in force: white text on the dark tile.
  QCOMPARE(TextColour(tile), QColor(Qt::white));
  QVERIFY(tile->PictureLabel()->pixmap(Qt::ReturnByValue).toImage() != normalPicture);
  const QImage lit = uitest::Grab(tile);
  // Taken near the top edge in the middle, away from text and picture. The hover colour is opaque,
  // so the pixel must match it exactly with nothing shining through.
  QCOMPARE(QColor(lit.pixel(lit.width() / 2, 3)), QColor(kHover));

  uitest::SendMouse(tile, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(10, 10));
  QCOMPARE(tile->FillColor(), kPressed);
  uitest::SendMouse(tile, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(10, 10));
  // Letting go does not return the tile to its hover colour. The pressed colour stays until the
  // mouse leaves.
  QCOMPARE(tile->FillColor(), kPressed);

  uitest::SendLeave(tile);
  QCOMPARE(tile->FillColor(), kOutside);
  QCOMPARE(tile->cursor().shape(), Qt::ArrowCursor);
  QCOMPARE(TextColour(tile), QColor("#b3afff"));
  QCOMPARE(tile->PictureLabel()->pixmap(Qt::ReturnByValue).toImage(), normalPicture);
}

void TestServiceAbout::anyPressOnTheHomeTileOpensTheWebSite_data() {
  QTest::addColumn<int>("button");
  // Carried as an int, a type QtTest knows as a column, and turned back into a button when the
  // event is sent.
  QTest::newRow("left") << int(Qt::LeftButton);
  QTest::newRow("right") << int(Qt::RightButton);
}

void TestServiceAbout::anyPressOnTheHomeTileOpensTheWebSite() {
  QFETCH(int, button);
  pagestest::UserLog log;
  ServiceDlg page;
  QSignalSpy app(page.AppTile(), &SelfButton::onClicked);
  // A press alone is sent, without a release, so the tile must act on the press and not on a full
  // click.
  uitest::SendMouse(page.HomeTile(), QEvent::MouseButtonPress, Qt::MouseButton(button),
                    QPoint(5, 5));
  QCOMPARE(log.entries, QStringList{"browser:http://www.velmora.cn"});
  // The applications tile reports its press and opens nothing.
  uitest::SendMouse(page.AppTile(), QEvent::MouseButtonPress, Qt::MouseButton(button),
                    QPoint(5, 5));
  QCOMPARE(app.count(), 1);
  // Still the one entry from the home tile.
  QCOMPARE(log.entries.size(), 1);
}

void TestServiceAbout::theServicePageSizes_data() { pagestest::ScreenRows(); }

void TestServiceAbout::theServicePageSizes() {
  QFETCH(QSize, screen);
  QFETCH(int, factor);
  AdjustSize::SetScreenSize(screen);
  ServiceDlg page;
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QCOMPARE(page.size(), QSize(850, 400) * factor);
  QCOMPARE(page.AppTile()->size(), QSize(110, 110) * factor);
  // From the right edge of the first tile to the left edge of the second. At factor 1 the row is
  // 110 + 80 + 110 = 300 wide, which leaves 275 on each side of a page of 850.
  const int gap = page.HomeTile()->x() - (page.AppTile()->x() + page.AppTile()->width());
  QCOMPARE(gap, 80 * factor);
  // Centred in the page.
  const int left = page.AppTile()->x();
  const int right = page.width() - (page.HomeTile()->x() + page.HomeTile()->width());
  // An odd remainder cannot be split evenly, so one pixel of difference is allowed.
  QVERIFY(qAbs(left - right) <= 1);
}

void TestServiceAbout::theAboutPageShowsItsProfileWhole_data() { pagestest::ScreenRows(); }

void TestServiceAbout::theAboutPageShowsItsProfileWhole() {
  QFETCH(QSize, screen);
  QFETCH(int, factor);
  AdjustSize::SetScreenSize(screen);
  QWidget holder;
  AboutViewDlg page(&holder);
  holder.show();
  QVERIFY(QTest::qWaitForWindowExposed(&holder));
  QCOMPARE(page.size(), QSize(780, 400) * factor);
  QLabel* profile = nullptr;
  QLabel* heading = nullptr;
  for (QLabel* l : page.findChildren<QLabel*>()) {
    // The profile is known by its word wrap and the heading by its text. Should a second wrapping
    // label be added, the last one found would be checked.
    if (l->wordWrap()) profile = l;
    if (l->text() == QStringLiteral("关于我们")) heading = l;
  }
  QVERIFY(profile && heading);
  QCOMPARE(heading->font().pixelSize(), 26 * factor);
  // The first line is indented with four plain blanks in the text itself, so trimming the text
  // would lose the indent.
  QVERIFY(profile->text().startsWith("    "));
  // Every line of the profile lies inside its label, and the label inside the page.
  QVERIFY(profile->heightForWidth(profile->width()) <= profile->height());
  const QRect onPage(profile->mapTo(&page, QPoint(0, 0)), profile->size());
  QVERIFY(page.rect().contains(onPage));
  QSplitter* splitter = page.findChild<QSplitter*>();
  QVERIFY(page.rect().contains(QRect(splitter->mapTo(&page, QPoint(0, 0)), splitter->size())));

  // The caption only shows a caption.
  QPushButton* caption = page.findChild<QPushButton*>();
  QCOMPARE(caption->text(), QStringLiteral("公司简介"));
  const QImage before = uitest::Grab(&page);
  caption->click();
  // Compares the whole page pixel by pixel, so even a changed look of the button after the click
  // would fail.
  QCOMPARE(uitest::Grab(&page), before);
}

QTEST_MAIN(TestServiceAbout)
#include "tst_service_about.moc"
