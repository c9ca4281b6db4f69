// The two update prompts: which answer each way out of them gives, their look at each scale, and
// that they stay where they are put.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <memory>

#include "adjustsize.h"
#include "ui_test_support.h"
#include "uilook.h"
#include "update/updatetipsdlg.h"
#include "update/updatetipsdlgforce.h"

namespace {

// Searches nested children too and compares the whole text; null when no button carries it, which
// callers check before use or as the test itself.
QPushButton* ButtonByText(QWidget* dlg, const QString& text) {
  for (QPushButton* b : dlg->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The prompt has no parent, so the returned pointer is its only owner. Callers see the common base
// and cast to the concrete class, by the same flag, for what the base does not offer.
std::unique_ptr<DropShadowWidget> MakePrompt(bool forced) {
  if (forced) return std::make_unique<UpdateTipsDlgForce>(nullptr);
  return std::make_unique<UpdateTipsDlg>(nullptr);
}

}  // namespace

// Most tests run the same steps on both prompts, chosen by the forced flag that MakePrompt takes.
// A prompt reports its answer by signals, so the tests count and order these instead of looking at
// a result of exec.
class TestUpdatePrompts : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before the first test, so that the prompts are built under the program's own fonts
  // and style sheet.
  void initTestCase() {
    uilook::InstallFontFallbacks();
    qApp->setFont(uilook::ApplicationFont());
    qApp->setStyleSheet(uilook::ApplicationStyleSheet());
  }
  // The screen size is shared by all tests; without this reset a big-mode row would leave its
  // scale to the next one.
  void cleanup() { AdjustSize::SetScreenSize(QSize(1920, 1080)); }

  void answers_data();
  void answers();
  void signalBeforeClose();
  void buttons();
  void layout_data();
  void layout();
  void cannotBeDragged_data();
  void cannotBeDragged();
};

// Dismissing the offer gives no answer at all, while dismissing the forced prompt counts as a
// refusal. The noUpdate column is compared for the forced rows only.
void TestUpdatePrompts::answers_data() {
  QTest::addColumn<bool>("forced");
  QTest::addColumn<QString>("action");
  QTest::addColumn<QList<bool>>("nowUpdate");  // the Sig_IsNowUpdate values, in order
  QTest::addColumn<int>("noUpdate");           // how many Sig_NoUpdate
  const QList<bool> none;
  QTest::newRow("offer: 现在升级") << false << "现在升级" << QList<bool>{true} << 0;
  QTest::newRow("offer: 以后再说") << false << "以后再说" << QList<bool>{false} << 0;
  QTest::newRow("offer: close button") << false << "close" << none << 0;
  QTest::newRow("offer: Escape") << false << "escape" << none << 0;
  QTest::newRow("forced: 现在升级") << true << "现在升级" << QList<bool>{true} << 0;
  QTest::newRow("forced: close button") << true << "close" << none << 1;
  QTest::newRow("forced: Escape") << true << "escape" << none << 1;
  QTest::newRow("forced: window closed") << true << "closeEvent" << none << 1;
}

// Every way out of a prompt, shown modally as the main window shows it: exactly the answer of the
// table, and the modal run ends.
void TestUpdatePrompts::answers() {
  QFETCH(bool, forced);
  QFETCH(QString, action);
  QFETCH(QList<bool>, nowUpdate);
  QFETCH(int, noUpdate);

  std::unique_ptr<DropShadowWidget> dlg = MakePrompt(forced);
  // The signal is named as text because the pointer has the base type; it is looked up in the real
  // class at run time.
  QSignalSpy now(dlg.get(), SIGNAL(Sig_IsNowUpdate(bool)));
  std::unique_ptr<QSignalSpy> refused;
  if (forced) refused = std::make_unique<QSignalSpy>(dlg.get(), SIGNAL(Sig_NoUpdate()));

  bool acted = false;
  // exec blocks, so the action is queued beforehand and runs once the modal loop is turning.
  QTimer::singleShot(0, dlg.get(), [&] {
    acted = true;
    if (action == "close") {
      QTest::mouseClick(dlg->findChild<QToolButton*>("closeBtn"), Qt::LeftButton);
    } else if (action == "escape") {
      QTest::keyClick(dlg.get(), Qt::Key_Escape);
    } else if (action == "closeEvent") {
      dlg->close();
    } else {
      QPushButton* b = ButtonByText(dlg.get(), action);
      QVERIFY(b);
      QTest::mouseClick(b, Qt::LeftButton);
    }
  });
  // Comes back only when the action has ended the modal run; a way out that left the prompt open
  // would hold the test here.
  dlg->exec();
  // Tells a prompt closed by the action from one whose exec returned before the action ran.
  QVERIFY(acted);
  QVERIFY(!dlg->isVisible());

  QList<bool> got;
  for (const QList<QVariant>& args : now) got << args.at(0).toBool();
  QCOMPARE(got, nowUpdate);
  if (forced) QCOMPARE(refused->count(), noUpdate);
}

// A receiver connected directly runs while the prompt is still open.
void TestUpdatePrompts::signalBeforeClose() {
  for (bool forced : {false, true}) {
    std::unique_ptr<DropShadowWidget> dlg = MakePrompt(forced);
    dlg->show();
    // Starts false, so the test also fails when the signal is not sent at all.
    bool visibleAtAnswer = false;
    const auto record = [&] { visibleAtAnswer = dlg->isVisible(); };
    if (forced)
      connect(static_cast<UpdateTipsDlgForce*>(dlg.get()), &UpdateTipsDlgForce::Sig_NoUpdate,
              record);
    else
      connect(static_cast<UpdateTipsDlg*>(dlg.get()), &UpdateTipsDlg::Sig_IsNowUpdate, record);
    // Called by name, so one line serves both classes. Both objects live in this thread, so the
    // call is direct and the prompt has already answered when the checks below run.
    QMetaObject::invokeMethod(dlg.get(), "SetLaterUpdate");
    QVERIFY2(visibleAtAnswer, forced ? "forced" : "offer");
    QVERIFY(!dlg->isVisible());
  }
}

void TestUpdatePrompts::buttons() {
  UpdateTipsDlg offer;
  QCOMPARE(offer.Message()->text(), QStringLiteral("检测到新版本，是否现在升级？"));
  // The exact count rules out a further push button; the close button is a QToolButton and is not
  // included.
  QCOMPARE(offer.findChildren<QPushButton*>().size(), 2);
  QVERIFY(ButtonByText(&offer, "现在升级") && ButtonByText(&offer, "以后再说"));

  UpdateTipsDlgForce forced;
  QCOMPARE(forced.Message()->text(), QStringLiteral("检测到新版本，请立即升级！"));
  QCOMPARE(forced.findChildren<QPushButton*>().size(), 1);
  QVERIFY(ButtonByText(&forced, "现在升级"));
}

// The second screen is twice the first in each direction, so each measure doubles: 280 by 160
// becomes 560 by 320, and the title font goes from 19 to 38.
void TestUpdatePrompts::layout_data() {
  QTest::addColumn<bool>("forced");
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("titleFont");
  QTest::addColumn<QSize>("warning");
  QTest::addColumn<int>("band");
  QTest::addColumn<QString>("shot");
  for (bool forced : {false, true}) {
    const QString name = forced ? "update-prompt-forced" : "update-prompt";
    QTest::addRow("%s ratio 1", qPrintable(name))
        << forced << QSize(1920, 1080) << QSize(280, 160) << 19 << QSize(20, 24) << 40
        << name + "-ratio1.png";
    QTest::addRow("%s big mode", qPrintable(name))
        << forced << QSize(3840, 2160) << QSize(560, 320) << 38 << QSize(40, 48) << 80
        << name + "-big.png";
  }
}

// Size, sign, title font and the gaps follow the scale; the painted band lies behind the whole
// title row at each scale, white below it. Each is kept as a screenshot.
void TestUpdatePrompts::layout() {
  QFETCH(bool, forced);
  QFETCH(QSize, screen);
  QFETCH(QSize, size);
  QFETCH(int, titleFont);
  QFETCH(QSize, warning);
  QFETCH(int, band);
  QFETCH(QString, shot);
  // Set before the prompt is built, so that it is laid out for this row's screen.
  AdjustSize::SetScreenSize(screen);

  std::unique_ptr<DropShadowWidget> dlg = MakePrompt(forced);
  dlg->show();
  QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
  QCOMPARE(dlg->size(), size);
  auto* title = dlg->findChild<QLabel*>("whiteLabel");
  QVERIFY(title);
  QCOMPARE(title->text(), QStringLiteral("提示"));
  QCOMPARE(title->font().pixelSize(), titleFont);
  QVERIFY(title->font().bold());
  // The sign is recognised as the label that holds a picture; if several did, the last one found
  // would be measured.
  QLabel* sign = nullptr;
  for (QLabel* label : dlg->findChildren<QLabel*>())
    if (!label->pixmap(Qt::ReturnByValue).isNull()) sign = label;
  QVERIFY(sign);
  QCOMPARE(sign->size(), warning);

  // The message starts below the title by the scaled gap of 30; the buttons of the offer stand
  // the scaled 20 apart.
  QLabel* message = forced ? static_cast<UpdateTipsDlgForce*>(dlg.get())->Message()
                           : static_cast<UpdateTipsDlg*>(dlg.get())->Message();
  // Both positions are mapped to the prompt, so they compare even if the labels have different
  // parents. The height as y gives the first row below the title.
  const int titleBottom = title->mapTo(dlg.get(), QPoint(0, title->height())).y();
  QVERIFY(message->mapTo(dlg.get(), QPoint(0, 0)).y() - titleBottom >=
          AdjustSize::AdjustHeight(30));
  if (!forced) {
    QPushButton* now = ButtonByText(dlg.get(), "现在升级");
    QPushButton* later = ButtonByText(dlg.get(), "以后再说");
    // QRect's right() is the last column inside the button, so a gap of 20 pixels gives a
    // difference of 21; hence greater, not equal.
    QVERIFY(later->geometry().left() - now->geometry().right() > AdjustSize::AdjustWidth(20));
  }

  const QImage img = uitest::Grab(dlg.get());
  QVERIFY(img.save(uitest::ScreenshotPath(shot)));
  const int x = img.width() / 2;
  // At ratio 1 the band is 40, so rows 6 and 44 must be blue and row 46 white, while row 45 is
  // left open. The title may reach down to row 44 at most. The blue is tested by range, not as one
  // exact colour.
  for (int y : {6, band + 4}) {
    const QColor c(img.pixel(x, y));
    QVERIFY2(c.blue() > 150 && c.red() < 90, qPrintable(QString("%1 at %2").arg(c.name()).arg(y)));
  }
  QCOMPARE(QColor(img.pixel(x, band + 6)), QColor(Qt::white));
  QVERIFY(QRect(title->mapTo(dlg.get(), QPoint(0, 0)), title->size()).bottom() < band + 5);
}

void TestUpdatePrompts::cannotBeDragged_data() {
  QTest::addColumn<bool>("forced");
  QTest::newRow("offer") << false;
  QTest::newRow("forced") << true;
}

void TestUpdatePrompts::cannotBeDragged() {
  QFETCH(bool, forced);
  std::unique_ptr<DropShadowWidget> dlg = MakePrompt(forced);
  dlg->move(200, 200);
  // The press lands at (100, 20), inside the title band at ratio 1, where a drag would be expected
  // to begin.
  const QPoint start = dlg->pos() + QPoint(100, 20);
  uitest::SendMouse(dlg.get(), QEvent::MouseButtonPress, Qt::LeftButton, QPoint(100, 20), start);
  // The left button is passed as held during the move, as in a real drag. A prompt that followed
  // the mouse would end at (250, 240).
  uitest::SendMouse(dlg.get(), QEvent::MouseMove, Qt::NoButton, QPoint(150, 60),
                    start + QPoint(50, 40), Qt::LeftButton);
  QCOMPARE(dlg->pos(), QPoint(200, 200));
}

QTEST_MAIN(TestUpdatePrompts)
#include "tst_update_prompts.moc"
