// The PIN change dialog against the tests' certificate module, loaded through a module host of
// the test's own as the main window loads it. Every message box is read and closed as it opens.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include "certdlg/pwchangedlg.h"
#include "certdlg/threadgetcert.h"
#include "fixture_access.h"
#include "loadclass.h"
#include "message_catcher.h"
#include "platform/keyboard.h"
#include "xmessagebox.h"

namespace {

// The leading blanks belong to the texts: they are compared character by character with what the
// box shows.
const QString kOldShort = QStringLiteral("      请输入正确的旧密码！");
const QString kNewLength = QStringLiteral("     请输入正确长度的新密码！");
const QString kMismatch = QStringLiteral("      两次输入的新密码不一致！");
const QString kNoModule = QStringLiteral("模块初始化失败，请重新启动助手程序！");
const QString kChanged = QStringLiteral("   密码修改成功，请重新插拔key！");
const QString kBadChar = QStringLiteral("        仅支持数字或字母！");

QStringList g_log;
// A Qt message handler is a plain function pointer and cannot carry state of its own, so the lines
// go to a global list.
void CollectLog(QtMsgType, const QMessageLogContext&, const QString& text) { g_log << text; }

t_cert_info Token(const QString& name, const QString& serial, const QString& path) {
  t_cert_info info;
  info.keyName = name;
  info.devSerial = serial;
  info.skfPath = path;
  info.kind = 2;
  return info;
}

}  // namespace

class PWChangeDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  // Each _data slot fills the table for the slot of the same name, which then runs once per row
  // with init() and cleanup() around it.
  void localChecks_data();
  void localChecks();
  void onlyLettersAndDigitsEnterAField_data();
  void onlyLettersAndDigitsEnterAField();
  void modulesAnswer_data();
  void modulesAnswer();
  void withoutModuleTheDialogSaysSoAndCloses();
  void enterConfirmsAndNeverShowsThePins();
  void showButtonActsOnAllThreeFields();
  void keepsTheTokenItWasOpenedFor();
  void capsLockHintFollowsTheProbe();
  void pinsNeverReachTheLog();
  void pinChangeAndListRunNeverOverlap();

 private:
  QLineEdit* Field(const char* name) { return dialog_->findChild<QLineEdit*>(name); }
  // The search goes by the present caption, so the show button is found as 显示 while the PINs are
  // hidden and as 隐藏 while they are shown. The result is null when no button matches.
  QPushButton* ButtonNamed(const QString& text) {
    for (auto* b : dialog_->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  // The fields are set through setText(), so the dialog's check of the characters runs here as
  // well; a text with a forbidden character would open a box and empty its field.
  void Fill(const QString& oldPin, const QString& newPin, const QString& again) {
    Field("oldPwdEdit")->setText(oldPin);
    Field("newPwdEdit1")->setText(newPin);
    Field("newPwdEdit2")->setText(again);
  }

  // Declared before dialog_ and so destroyed after it: the dialog holds a pointer to the module
  // that this host loaded.
  LoadClass host_;
  // Points to the fixture's own state and is not owned here. It is shared by all tests of the run,
  // which is why init() resets it.
  CertFixtureState* state_ = nullptr;
  std::unique_ptr<PWChangeDlg> dialog_;
};

// The module is loaded once for the whole run. If a check fails here, QtTest runs none of the
// tests, so they can use state_ without asking.
void PWChangeDlgTest::initTestCase() {
  QVERIFY(host_.LoadDll("Calvessa.dll"));
  state_ = FixtureState();
  QVERIFY(state_);
}

// The token is set before show(), since the dialog takes a token given while it is open only at
// its next opening. The counters start from zero for each row, but listCalls is not among them and
// has to be compared with an earlier value.
void PWChangeDlgTest::init() {
  state_->pinCalls = 0;
  state_->pinResult = false;
  state_->overlaps = 0;
  state_->dwellMicros = 0;
  state_->pinError.clear();
  state_->lastPinCall.clear();
  dialog_ = std::make_unique<PWChangeDlg>();
  dialog_->SetCertModule(host_.m_certModule);
  dialog_->SetCertInfo(Token("X", "123", "/skf/a.so"));
  dialog_->ClearInput();
  dialog_->show();
}

// The probe set by the caps lock test refers to a local variable of that test, so it must not stay
// installed. cleanup() also runs when a check there has returned early.
void PWChangeDlgTest::cleanup() {
  dialog_.reset();
  platform::keyboard::setCapsLockProbe({});
}

// The rows mark the limits of the PIN lengths: five characters are too few for the old and the new
// PIN, and 17 are too many for the new one. A bad old PIN empties just its own field, while a
// fault in the new one empties both new fields and keeps the old PIN.
void PWChangeDlgTest::localChecks_data() {
  QTest::addColumn<QString>("oldPin");
  QTest::addColumn<QString>("newPin");
  QTest::addColumn<QString>("again");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QStringList>("left");  // the three fields afterwards

  QTest::newRow("old PIN of five") << "abcde"
                                   << "abc123"
                                   << "abc123" << kOldShort << QStringList{"", "abc123", "abc123"};
  QTest::newRow("no old PIN") << ""
                              << "abc123"
                              << "abc123" << kOldShort << QStringList{"", "abc123", "abc123"};
  QTest::newRow("new PIN of 17") << "abc123"
                                 << "a1234567890123456"
                                 << "a1234567890123456" << kNewLength
                                 << QStringList{"abc123", "", ""};
  QTest::newRow("new PIN of five") << "abc123"
                                   << "abc12"
                                   << "abc12" << kNewLength << QStringList{"abc123", "", ""};
  // The repeat is too long and also differs from the new PIN. The length message is expected, so
  // the lengths are checked before the two are compared.
  QTest::newRow("repeat of 17") << "abc123"
                                << "abc123"
                                << "a1234567890123456" << kNewLength
                                << QStringList{"abc123", "", ""};
  // Both have six letters and pass the length check, which leaves the case as the only difference.
  QTest::newRow("case differs") << "abc123"
                                << "abcdef"
                                << "ABCDEF" << kMismatch << QStringList{"abc123", "", ""};
}

void PWChangeDlgTest::localChecks() {
  QFETCH(QString, oldPin);
  QFETCH(QString, newPin);
  QFETCH(QString, again);
  QFETCH(QString, message);
  QFETCH(QStringList, left);
  // The catcher must exist before the click: the box is modal, and click() would not return until
  // something closes it.
  MessageCatcher catcher;
  Fill(oldPin, newPin, again);
  ButtonNamed(QStringLiteral("确定"))->click();
  QCOMPARE(catcher.texts, QStringList{message});
  QCOMPARE((QStringList{Field("oldPwdEdit")->text(), Field("newPwdEdit1")->text(),
                        Field("newPwdEdit2")->text()}),
           left);
  // A fault found by the dialog itself must not reach the module, where a wrong try could cost one
  // of the token's tries.
  QCOMPARE(state_->pinCalls.load(), 0);
  QVERIFY(dialog_->isVisible());
}

void PWChangeDlgTest::onlyLettersAndDigitsEnterAField_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::newRow("hyphen in the old PIN") << "oldPwdEdit"
                                         << "abc1-";
  QTest::newRow("blank in the new PIN") << "newPwdEdit1"
                                        << "abc 1";
  QTest::newRow("accented letter in the repeat") << "newPwdEdit2" << QStringLiteral("abcé");
  QTest::newRow("Chinese character") << "oldPwdEdit" << QStringLiteral("ab密");
  QTest::newRow("pasted exclamation mark") << "newPwdEdit1"
                                           << "abc!123";
}

// setText() stands for typing and pasting alike. The whole field is emptied, not just the wrong
// character, and exactly one message is expected, so the emptying must not raise a second one.
void PWChangeDlgTest::onlyLettersAndDigitsEnterAField() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  MessageCatcher catcher;
  QLineEdit* edit = Field(field.toLatin1().constData());
  edit->setText("abc123");
  QVERIFY(catcher.texts.isEmpty());
  edit->setText(text);
  QCOMPARE(catcher.texts, QStringList{kBadChar});
  QCOMPARE(edit->text(), QString());
}

// The module's own text is passed on unchanged. A failure without a text still opens a box, with
// an empty message, and only success closes the dialog.
void PWChangeDlgTest::modulesAnswer_data() {
  QTest::addColumn<bool>("result");
  QTest::addColumn<QString>("errorText");
  QTest::addColumn<QString>("message");
  QTest::addColumn<bool>("open");
  const QString wrong = QStringLiteral("密码错误，剩余重试次数：5");
  const QString locked = QStringLiteral("UKEY已经被锁，请登录官网联系我们！");
  QTest::newRow("wrong old PIN with the tries left") << false << wrong << wrong << true;
  QTest::newRow("locked token") << false << locked << locked << true;
  QTest::newRow("failure without text") << false << QString() << QString() << true;
  QTest::newRow("success") << true << QString() << kChanged << false;
}

void PWChangeDlgTest::modulesAnswer() {
  QFETCH(bool, result);
  QFETCH(QString, errorText);
  QFETCH(QString, message);
  QFETCH(bool, open);
  state_->pinResult = result;
  state_->pinError = errorText;
  MessageCatcher catcher;
  // An old PIN has no upper bound of its own: the token judges it.
  Fill("oldPin1234567890abcd", "newPin1", "newPin1");
  // The PINs are made visible first, so that the checks below prove the return to hidden fields
  // and do not just find the state of a fresh dialog.
  ButtonNamed(QStringLiteral("显示"))->click();
  ButtonNamed(QStringLiteral("确定"))->click();
  QCOMPARE(catcher.texts, QStringList{message});
  // The fixture records its arguments in the order path, serial, old PIN, new PIN. The old PIN has
  // 20 characters here and must arrive uncut.
  QCOMPARE(state_->lastPinCall, QString("/skf/a.so|123|oldPin1234567890abcd|newPin1"));
  QCOMPARE(dialog_->isVisible(), open);
  // The fields are emptied and hidden again in every row, after success as after failure.
  for (const char* name : {"oldPwdEdit", "newPwdEdit1", "newPwdEdit2"}) {
    QCOMPARE(Field(name)->text(), QString());
    QCOMPARE(Field(name)->echoMode(), QLineEdit::Password);
  }
  QVERIFY(ButtonNamed(QStringLiteral("显示")));
}

void PWChangeDlgTest::withoutModuleTheDialogSaysSoAndCloses() {
  // A null module stands for one that did not load. The PINs filled in below pass the local
  // checks, so the missing module is the only reason left to stop.
  dialog_->SetCertModule(nullptr);
  MessageCatcher catcher;
  Fill("abc123", "abc1234", "abc1234");
  ButtonNamed(QStringLiteral("确定"))->click();
  QCOMPARE(catcher.texts, QStringList{kNoModule});
  QVERIFY(!dialog_->isVisible());
  QCOMPARE(state_->pinCalls.load(), 0);
}

// In a QDialog, Return presses the default button, and a push button with autoDefault can take
// over that role with the focus. The show button must not do so, or Return would uncover the PINs.
// The count of exactly 1 also rules out that one key press confirms twice.
void PWChangeDlgTest::enterConfirmsAndNeverShowsThePins() {
  MessageCatcher catcher;
  state_->pinResult = false;
  state_->pinError = "no";
  Fill("abc123", "abc1234", "abc1234");
  dialog_->activateWindow();
  // Key focus belongs to the active window, so the test waits for activation before it sets the
  // focus.
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  Field("newPwdEdit1")->setFocus();
  QTest::keyClick(Field("newPwdEdit1"), Qt::Key_Return);
  QCOMPARE(state_->pinCalls.load(), 1);
  QCOMPARE(catcher.texts, QStringList{"no"});
  QCOMPARE(Field("oldPwdEdit")->echoMode(), QLineEdit::Password);
  // Also after the show button had the focus.
  Fill("abc123", "abc1234", "abc1234");
  ButtonNamed(QStringLiteral("显示"))->setFocus();
  Field("oldPwdEdit")->setFocus();
  // Key_Enter is the key of the number pad and Key_Return the main one; both have to confirm.
  QTest::keyClick(Field("oldPwdEdit"), Qt::Key_Enter);
  QCOMPARE(state_->pinCalls.load(), 2);
}

void PWChangeDlgTest::showButtonActsOnAllThreeFields() {
  ButtonNamed(QStringLiteral("显示"))->click();
  for (const char* name : {"oldPwdEdit", "newPwdEdit1", "newPwdEdit2"}) {
    QCOMPARE(Field(name)->echoMode(), QLineEdit::Normal);
  }
  QVERIFY(ButtonNamed(QStringLiteral("隐藏")));
  // ClearInput() resets more than the texts: the fields hide their content again and the button
  // returns to its first caption.
  dialog_->ClearInput();
  QCOMPARE(Field("newPwdEdit2")->echoMode(), QLineEdit::Password);
  QVERIFY(ButtonNamed(QStringLiteral("显示")));
}

void PWChangeDlgTest::keepsTheTokenItWasOpenedFor() {
  // A refresh while the dialog is open shows another token on the page.
  dialog_->SetCertInfo(Token("Y", "456", "/skf/b.so"));
  QCOMPARE(dialog_->Target().devSerial, QString("123"));
  bool named = false;
  for (auto* label : dialog_->findChildren<QLabel*>()) named |= label->text() == "X[123]";
  QVERIFY(named);
  // Success makes the dialog close by itself, which the reopening below depends on.
  state_->pinResult = true;
  MessageCatcher catcher;
  Fill("abc123", "abc1234", "abc1234");
  ButtonNamed(QStringLiteral("确定"))->click();
  QCOMPARE(state_->lastPinCall, QString("/skf/a.so|123|abc123|abc1234"));
  // The next opening changes the token the page shows then.
  QVERIFY(!dialog_->isVisible());
  // The token Y, given while the dialog was open, was kept aside and becomes the target now.
  dialog_->show();
  QCOMPARE(dialog_->Target().skfPath, QString("/skf/b.so"));
}

void PWChangeDlgTest::capsLockHintFollowsTheProbe() {
  bool capsOn = true;
  // The probe captures capsOn by reference, so changing the variable below switches the key
  // without a new probe.
  platform::keyboard::setCapsLockProbe([&capsOn] { return capsOn; });
  QLineEdit* field = Field("newPwdEdit1");
  QTest::keyClick(field, Qt::Key_A);
  QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 10000);
  QCOMPARE(QToolTip::text(), QStringLiteral("大写锁定已打开"));
  capsOn = false;
  QTest::keyClick(field, Qt::Key_B);
  // Qt may hide a tooltip with a delay, so its end is waited for and not checked at once.
  QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 10000);
  // A change made by the program is no edit of the user's.
  capsOn = true;
  // clear() emits textChanged but not textEdited, so a hint tied to the user's typing stays away
  // although the probe says the key is on.
  field->clear();
  QVERIFY(!QToolTip::isVisible());
}

// Every PIN used here contains "Secret", so one search covers them all. Two paths are walked: a
// change that the module refuses, and a field text that the character check rejects because of
// "#".
void PWChangeDlgTest::pinsNeverReachTheLog() {
  MessageCatcher catcher;
  g_log.clear();
  const QtMessageHandler previous = qInstallMessageHandler(CollectLog);
  state_->pinResult = false;
  state_->pinError = "no";
  Fill("OldSecret1", "NewSecret2", "NewSecret2");
  ButtonNamed(QStringLiteral("确定"))->click();
  Field("oldPwdEdit")->setText("OldSecret1#");
  // The handler is put back before the first check, since a failing check returns from the
  // function and would leave the collecting handler installed for the tests that follow.
  qInstallMessageHandler(previous);
  // Proves that the change really reached the module; otherwise a log without PINs would mean
  // nothing.
  QCOMPARE(state_->pinCalls.load(), 1);
  for (const QString& line : g_log) {
    QVERIFY2(!line.contains("Secret"), qPrintable(line));
  }
}

// The list thread and the PIN change use the same module from two threads, and the fixture counts
// the calls that meet. The refusal keeps the dialog open for the next round but empties its
// fields, so they are filled anew each time.
void PWChangeDlgTest::pinChangeAndListRunNeverOverlap() {
  ThreadGetCert thread;
  MessageCatcher catcher;
  state_->records = 2;
  state_->dwellMicros = 3000;
  state_->pinResult = false;
  state_->pinError = "no";
  const int listCallsBefore = state_->listCalls;
  for (int i = 0; i < 30; ++i) {
    // start() does nothing while the thread is still running, so 30 rounds give 30 PIN calls but
    // possibly fewer list runs. This is why the list calls are only expected to have grown.
    thread.start();
    Fill("abc123", "abc1234", "abc1234");
    ButtonNamed(QStringLiteral("确定"))->click();
  }
  // The thread has to be finished before the counters are read and before it goes out of scope, as
  // a QThread must not be destroyed while it runs.
  QVERIFY(thread.wait(20000));
  QCOMPARE(state_->pinCalls.load(), 30);
  QVERIFY(state_->listCalls > listCallsBefore);
  QCOMPARE(state_->overlaps.load(), 0);
}

QTEST_MAIN(PWChangeDlgTest)
#include "tst_pwchangedlg.moc"
