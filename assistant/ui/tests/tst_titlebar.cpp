// The title bar's tabs and buttons, and the main menu.
#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include "adjustsize.h"
#include "mainmenu.h"
#include "pushbuttonclass.h"
#include "titleclass.h"
#include "ui_test_support.h"
#include "xbutton.h"

namespace {
// Gives one flag per tab in the order of Tabs(), so comparing the whole list proves both that the
// expected tab is selected and that no other tab is.
QList<bool> Selection(const TitleClass& title) {
  QList<bool> out;
  for (XButton* tab : title.Tabs()) out << tab->IsSelected();
  return out;
}
}  // namespace

// Each test builds its own title bar or menu, so no selection carries over between them. The
// screen size held by AdjustSize is the state they share.
class TestTitleBar : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this after every test function and every data row. The layout and menuStyle rows
  // change the shared screen size, and without the reset later tests would depend on the order of
  // running.
  void cleanup() { AdjustSize::SetScreenSize(QSize(1920, 1080)); }

  void nothingSelectedAtFirst();
  void turnPageSlot_data();
  void turnPageSlot();
  void setIndexFocusEmitsNothing();
  void tabClickSelectsAndReports();
  void buttonsReport();
  void layout_data();
  void layout();

  void menuStyle_data();
  void menuStyle();
  void menuEntries();
};

void TestTitleBar::nothingSelectedAtFirst() {
  TitleClass title;
  QCOMPARE(title.Tabs().size(), 4);
  QCOMPARE(Selection(title), (QList<bool>{false, false, false, false}));
  QStringList texts;
  for (XButton* tab : title.Tabs()) texts << tab->text();
  QCOMPARE(texts, (QStringList{"检测", "证书", "公告", "服务大厅"}));
}

void TestTitleBar::turnPageSlot_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("page");
  QTest::addColumn<QList<bool>>("selected");
  QTest::newRow("0") << "0" << 0 << QList<bool>{true, false, false, false};
  QTest::newRow("1") << "1" << 1 << QList<bool>{false, true, false, false};
  QTest::newRow("2") << "2" << 2 << QList<bool>{false, false, true, false};
  QTest::newRow("3") << "3" << 3 << QList<bool>{false, false, false, true};
  // Text that is no number is expected to act like "0": page 0 is reported and the first tab
  // selected.
  QTest::newRow("not a number means 0") << "abc" << 0 << QList<bool>{true, false, false, false};
  QTest::newRow("empty means 0") << "" << 0 << QList<bool>{true, false, false, false};
  // A number beyond the four tabs is still reported unchanged, here as 5, while no tab stays
  // selected.
  QTest::newRow("outside the tabs") << "5" << 5 << QList<bool>{false, false, false, false};
  QTest::newRow("negative") << "-1" << -1 << QList<bool>{false, false, false, false};
}

void TestTitleBar::turnPageSlot() {
  QFETCH(QString, text);
  QFETCH(int, page);
  QFETCH(QList<bool>, selected);
  TitleClass title;
  // Starting from tab 3 makes the rows "5" and "-1" meaningful: their empty selection can only
  // come from clearing this one.
  title.SetIndexFocus(3);
  // turnPage is overloaded, so QOverload picks the int signal for the spy; the call below uses the
  // form that takes text.
  QSignalSpy spy(&title, QOverload<int>::of(&TitleClass::turnPage));
  title.turnPage(text);
  QCOMPARE(spy.count(), 1);
  QCOMPARE(spy.at(0).at(0).toInt(), page);
  QCOMPARE(Selection(title), selected);
}

void TestTitleBar::setIndexFocusEmitsNothing() {
  TitleClass title;
  QSignalSpy spy(&title, QOverload<int>::of(&TitleClass::turnPage));
  title.SetIndexFocus(0);
  QCOMPARE(Selection(title), (QList<bool>{true, false, false, false}));
  title.SetIndexFocus(2);
  QCOMPARE(Selection(title), (QList<bool>{false, false, true, false}));
  title.SetIndexFocus(7);
  QCOMPARE(Selection(title), (QList<bool>{false, false, false, false}));
  // Checked once at the end, so it covers all three calls, including the 7 that clears the
  // selection.
  QCOMPARE(spy.count(), 0);
}

void TestTitleBar::tabClickSelectsAndReports() {
  TitleClass title;
  QSignalSpy spy(&title, QOverload<int>::of(&TitleClass::turnPage));
  // The sequence moves both forwards and backwards and ends on a tab that was selected earlier.
  for (int i : {1, 3, 0, 1}) {
    QTest::mousePress(title.Tabs().at(i), Qt::LeftButton);
    QTest::mouseRelease(title.Tabs().at(i), Qt::LeftButton);
    QList<bool> expected{false, false, false, false};
    expected[i] = true;
    QCOMPARE(Selection(title), expected);
    // takeFirst empties the spy again, so the next check counts the signals of this click alone.
    QCOMPARE(spy.takeFirst().at(0).toInt(), i);
    QCOMPARE(spy.count(), 0);  // once per click
  }
}

void TestTitleBar::buttonsReport() {
  TitleClass title;
  QSignalSpy menu(&title, &TitleClass::showMainMenu);
  QSignalSpy min(&title, &TitleClass::showMin);
  QSignalSpy close(&title, &TitleClass::closeWidget);
  QMap<QString, PushButtonClass*> byTip;
  // The buttons are found by their tooltips, so the test does not depend on the order in which the
  // title bar creates them.
  for (PushButtonClass* b : title.findChildren<PushButtonClass*>()) byTip[b->toolTip()] = b;
  // QMap returns its keys sorted, so the expected list follows string order and not the order on
  // screen. A missing tooltip fails here, before byTip[] below could insert a null pointer for it.
  QCOMPARE(byTip.keys(), (QStringList{"关闭窗口", "最小化", "设置"}));

  QTest::mouseClick(byTip["设置"], Qt::LeftButton);
  QCOMPARE(menu.count(), 1);
  QTest::mouseClick(byTip["最小化"], Qt::LeftButton);
  QCOMPARE(min.count(), 1);
  QTest::mouseClick(byTip["关闭窗口"], Qt::LeftButton);
  QCOMPARE(close.count(), 1);
  // Both counts were 1 before the close click and can only grow, so a sum of 2 means that closing
  // raised neither of the other signals.
  QCOMPARE(menu.count() + min.count(), 2);
}

void TestTitleBar::layout_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<int>("height");
  QTest::addColumn<QSize>("tab");
  QTest::addColumn<QSize>("logo");
  QTest::addColumn<int>("titleFont");
  QTest::newRow("1920x1080") << QSize(1920, 1080) << 110 << QSize(80, 80) << QSize(28, 28) << 13;
  // Doubling the screen size doubles every expected measure: 110 to 220, 80 to 160, 28 to 56 and
  // 13 to 26.
  QTest::newRow("3840x2160") << QSize(3840, 2160) << 220 << QSize(160, 160) << QSize(56, 56) << 26;
}

void TestTitleBar::layout() {
  QFETCH(QSize, screen);
  QFETCH(int, height);
  QFETCH(QSize, tab);
  QFETCH(QSize, logo);
  QFETCH(int, titleFont);
  // Set before the title bar is built, because the checks read its sizes straight after
  // construction.
  AdjustSize::SetScreenSize(screen);
  TitleClass title;
  // Equal minimum and maximum mean that the height is fixed.
  QCOMPARE(title.minimumHeight(), height);
  QCOMPARE(title.maximumHeight(), height);
  for (XButton* t : title.Tabs()) QCOMPARE(t->size(), tab);
  QLabel* text = nullptr;
  QList<QLabel*> pictures;
  for (QLabel* l : title.findChildren<QLabel*>()) {
    // The title text is recognised by its object name, the pictures by holding a pixmap that is
    // not null.
    if (l->objectName() == "whiteLabel") text = l;
    if (!l->pixmap(Qt::ReturnByValue).isNull()) pictures << l;
  }
  QVERIFY(text);
  QCOMPARE(text->text(), QStringLiteral("证书助手"));
  QCOMPARE(text->font().pixelSize(), titleFont);
  // A picture that failed to load has a null pixmap and was left out above, so it would show up
  // here as a lower count.
  QCOMPARE(pictures.size(), 2);  // the logo and the long logo, both loaded
  QVERIFY(
      std::any_of(pictures.begin(), pictures.end(), [&](QLabel* l) { return l->size() == logo; }));
  // Pictures of the large set show pixel for pixel in big mode.
  for (QLabel* l : pictures) QCOMPARE(l->pixmap(Qt::ReturnByValue).size(), l->size());
  // So do the settings, minimise and close buttons in each of their states.
  const QList<PushButtonClass*> buttons = title.findChildren<PushButtonClass*>();
  QCOMPARE(buttons.size(), 3);
  for (PushButtonClass* b : buttons) {
    // Compares two booleans, so the large set must be used in big mode and must not be used
    // otherwise.
    QCOMPARE(b->CurrentPicture().startsWith(":/big/"), AdjustSize::IsBigMode());
    QCOMPARE(b->size(), AdjustSize::AdjustQSize(QSize(30, 26)));
    // The empty suffix stands for the normal state. A name that loads no picture gives a 0x0
    // pixmap, which fails the size comparison.
    for (const char* state : {"", "_hover", "_pressed"})
      QCOMPARE(QPixmap(b->CurrentPicture() + state).size(), b->size());
  }
}

void TestTitleBar::menuStyle_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QString>("style");
  QTest::addColumn<int>("width");
  QTest::newRow("1920") << QSize(1920, 1080) << " QMenu::item{ font-size:15px; height:20px; }"
                        << 100;
  // The scale is 2560 / 1920 = 1.333, and fractions are cut off: 15 gives 20, 20 gives 26 (from
  // 26.67) and 100 gives 133 (from 133.33).
  QTest::newRow("2560") << QSize(2560, 1440) << " QMenu::item{ font-size:20px; height:26px; }"
                        << 133;
  QTest::newRow("3840") << QSize(3840, 2160) << " QMenu::item{ font-size:30px; height:40px; }"
                        << 200;
}

void TestTitleBar::menuStyle() {
  QFETCH(QSize, screen);
  QFETCH(QString, style);
  QFETCH(int, width);
  AdjustSize::SetScreenSize(screen);
  MainMenu menu;
  // The style sheet is compared as a whole string, so its leading space and inner spacing count
  // too.
  QCOMPARE(menu.styleSheet(), style);
  QCOMPARE(menu.minimumWidth(), width);
  QCOMPARE(menu.maximumWidth(), width);
}

void TestTitleBar::menuEntries() {
  MainMenu menu;
  QStringList entries;
  // Separators become "-", so one comparison covers the texts, their order and the dividing lines.
  for (QAction* a : menu.actions()) entries << (a->isSeparator() ? "-" : a->text());
  QCOMPARE(entries, (QStringList{"系统设置", "-", "官方网站", "-", "关于"}));

  QSignalSpy setting(&menu, &MainMenu::showSetting);
  QSignalSpy about(&menu, &MainMenu::showAbout);
  // trigger() fires the action without opening the menu, and the two spies show that each action
  // raises its own signal and not the other one.
  menu.SettingAction()->trigger();
  QCOMPARE(setting.count(), 1);
  QCOMPARE(about.count(), 0);
  menu.AboutAction()->trigger();
  QCOMPARE(about.count(), 1);
  QCOMPARE(setting.count(), 1);
}

QTEST_MAIN(TestTitleBar)
#include "tst_titlebar.moc"
