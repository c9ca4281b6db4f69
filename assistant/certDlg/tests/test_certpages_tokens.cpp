// The certificate pages in the main window on an emulated PC: the suite's certificate module
// Calvessa.dll over the vendors' SKF libraries and soft tokens of both vendors, the agent running
// beside it on the same tokens. What the page shows is compared with the token store's own account
// (`emulated-pc token show`) and with openssl's reading of the same certificate files; a token
// pulled out leaves the drop-down; a PIN typed into the dialog is the one the agent then accepts;
// a refresh during the open dialog leaves its target alone; refreshes under PIN changes never
// overlap them at the token libraries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>
#include <string>

#include "agent_install.h"
#include "certdlg/bcertallinfo.h"
#include "certdlg/bcertdetailinfo.h"
#include "certdlg/bcertinfodlg.h"
#include "certdlg/bcertkeylist.h"
#include "certdlg/pwchangedlg.h"
#include "certdlg/threadgetcert.h"
#include "mainwindowtwo.h"
#include "message_catcher.h"
#include "platform/paths.h"
#include "platform/testing/shell.h"
#include "suite_folder.h"
#include "tokenstore/token_store.h"
#include "version_box_closer.h"
#include "xmessagebox.h"

namespace {

using namespace agenttest;
using platform::testing::Quoted;
using platform::testing::Shell;

constexpr char kRsa[] = "CW-RSA";
constexpr char kSm2[] = "CW-SM2";
constexpr char kSm2b[] = "CW-SM2B";
constexpr char kFirstPin[] = "111111";
const QString kChanged = QStringLiteral("   密码修改成功，请重新插拔key！");

// One certificate as the holder reads it on the page.
struct Shown {
  QString holder, serial, validity;
};

bool operator==(const Shown& a, const Shown& b) {
  return a.holder == b.holder && a.serial == b.serial && a.validity == b.validity;
}

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << s.holder.toStdString() << " | " << s.serial.toStdString() << " | "
            << s.validity.toStdString();
}

// Serials are compared as numbers: without leading zeros, in one letter case.
QString SerialNumber(QString hex) {
  hex = hex.toUpper();
  while (hex.size() > 1 && hex.startsWith('0')) hex.remove(0, 1);
  return hex;
}

std::string EmulatedPc(const std::string& args) {
  return Shell(Quoted(std::string(VELMORA_STANDINS_DIR) + "/emulated-pc") + " " + args);
}

// What the token store and openssl say of one certificate of a token: its holder's name from
// `token show`, serial and validity from the certificate file.
Shown Expected(const std::string& serial, const char* part) {
  const QString show = QString::fromStdString(EmulatedPc("token show " + serial));
  const QString role = QByteArray(part) == "sign" ? "signing" : "encryption";
  const QRegularExpression line("^\\s*" + role + "\\s+key pair, certificate (.*)$",
                                QRegularExpression::MultilineOption);
  const QString dn = line.match(show).captured(1);
  const QString cn = QRegularExpression("CN=([^,]*)").match(dn).captured(1);
  const std::string pem =
      tokenstore::tokenDir(serial) + "/applications/APP1/containers/CONTAINER1/" + part + ".pem";
  const QString x509 = QString::fromStdString(Shell(
      "openssl x509 -noout -serial -startdate -enddate -dateopt iso_8601 -in " + Quoted(pem)));
  auto field = [&x509](const char* name) {
    return QRegularExpression(QString("^%1=(\\S+)").arg(name), QRegularExpression::MultilineOption)
        .match(x509)
        .captured(1);
  };
  // The module keeps names in capitals.
  return {cn.toUpper(), SerialNumber(field("serial")),
          field("notBefore") + QStringLiteral(" 到 ") + field("notAfter")};
}

Shown Read(const BCertDetailInfo* panel) {
  return {panel->ShownHolder(), SerialNumber(panel->ShownSerial()), panel->ShownValidity()};
}

// The journal's spans over one token library, from its device list to its unloading, in order:
// false when one began inside another.
bool SpansAreWhole(const QStringList& journal, QString* where) {
  bool inside = false;
  for (const QString& line : journal) {
    if (line.contains(" SKF_EnumDev(")) {
      if (inside) {
        *where = line;
        return false;
      }
      inside = true;
    } else if (line.contains(" unload handles=")) {
      inside = false;
    }
  }
  return true;
}

Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto& m : members) v[m.first] = m.second;
  return v;
}

}  // namespace

class CertPagesOnTokens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "certdlg_token_tests";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    agent_ = std::make_unique<AgentInstall>();
    ports_ = agent_->PickPorts();
    agent_->WriteConfig(ports_);
    ASSERT_TRUE(agent_->MakeCertificates());
    EmulatedPc("init " + Quoted(agent_->machine().root()) + " >/dev/null");
    ASSERT_TRUE(agent_->InstallControl());
    struct Token {
      const char* serial;
      const char* pid;
      tokenstore::KeyType type;
    };
    for (const Token& t : {Token{kRsa, "0309", tokenstore::KeyType::Rsa2048},
                           Token{kSm2, "0310", tokenstore::KeyType::Sm2},
                           Token{kSm2b, "0310", tokenstore::KeyType::Sm2}}) {
      tokenstore::NewToken wanted;
      wanted.serial = t.serial;
      wanted.pid = t.pid;
      wanted.label = std::string("Label ") + t.serial;
      wanted.subjectName = std::string("Holder ") + t.serial;
      wanted.keyType = t.type;
      wanted.userPin = kFirstPin;
      wanted.adminPin = "22222222";
      wanted.maxRetries = 8;
      std::string error;
      ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
      ASSERT_TRUE(tokenstore::plug(t.serial, &error)) << error;
      pins_[t.serial] = kFirstPin;
    }
    ASSERT_TRUE(suitefolder::Install());
    agent_->Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
  }
  static void TearDownTestSuite() {
    if (agent_) {
      EXPECT_EQ(agent_->Stop(), 0);
    }
    agent_.reset();
    delete app_;
    app_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(agent_);
    window_ = std::make_unique<MainWindowTwo>(false);
    QSignalSpy versionResult(window_.get(), &MainWindowTwo::Sig_CheckVersionResult);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return versionResult.count() == 1 && !QApplication::activeModalWidget(); }, 10000));
    window_->turnPage(1);
    ASSERT_TRUE(WaitForTokens(3));
  }
  // The window goes without its quit: that would end the application's event loops, the
  // modal dialogs' of the next tests included.
  void TearDown() override { window_.reset(); }

  BCertInfoDlg* Page() { return window_->CertPage(); }
  QComboBox* Combo() { return Page()->KeyList()->ComboBox(); }
  PWChangeDlg* Dialog() { return Page()->Overview()->PinDialog(); }
  int TokenIndex(const char* serial) {
    const QVector<t_key_info>& tokens = Page()->Tokens();
    for (int i = 0; i < tokens.size(); ++i)
      if (tokens[i].devSerial == serial) return i;
    return -1;
  }
  // Waits until the page holds that many tokens and shows them, with no run under way.
  bool WaitForTokens(int count, int ms = 20000) {
    return QTest::qWaitFor(
        [&] {
          return !window_->CertThread()->isRunning() && Page()->Tokens().size() == count &&
                 Combo()->count() == count &&
                 window_->PageStack()->currentWidget() == static_cast<QWidget*>(Page());
        },
        ms);
  }
  static Json::Value Verify(const char* serial, const std::string& pin) {
    return CallMethod(ports_.http, "VerifyUserPin",
                      Object({{"sDeviceSN", serial}, {"sUserPin", pin}}));
  }
  static bool Done(const Json::Value& answer) {
    return answer["ErrorCode"] == 0 && answer["Status"] == 1;
  }
  // Types the PINs into the open dialog and presses Enter, as the holder does.
  void TypeAndConfirm(const QString& oldPin, const QString& newPin) {
    auto* oldField = Dialog()->findChild<QLineEdit*>("oldPwdEdit");
    auto* new1 = Dialog()->findChild<QLineEdit*>("newPwdEdit1");
    auto* new2 = Dialog()->findChild<QLineEdit*>("newPwdEdit2");
    ASSERT_TRUE(oldField && new1 && new2);
    Dialog()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog()));
    for (auto [field, text] : {std::make_pair(oldField, oldPin), std::make_pair(new1, newPin),
                               std::make_pair(new2, newPin)}) {
      field->setFocus();
      QTest::keyClicks(field, text);
    }
    QTest::keyClick(new2, Qt::Key_Return);
  }

  static QApplication* app_;
  static std::unique_ptr<AgentInstall> agent_;
  static Ports ports_;
  static std::map<std::string, std::string> pins_;
  VersionBoxCloser versionBoxes_;
  std::unique_ptr<MainWindowTwo> window_;
};

QApplication* CertPagesOnTokens::app_ = nullptr;
std::unique_ptr<AgentInstall> CertPagesOnTokens::agent_;
Ports CertPagesOnTokens::ports_;
std::map<std::string, std::string> CertPagesOnTokens::pins_;

TEST_F(CertPagesOnTokens, PageShowsWhatTheTokensHold) {
  // Every plugged token once, by its driver's name, each certificate as the store and openssl
  // read it.
  EXPECT_EQ(QString::fromStdString(EmulatedPc("token list")).count("plugged"), 3);
  for (const char* serial : {kRsa, kSm2, kSm2b}) {
    const int index = TokenIndex(serial);
    ASSERT_GE(index, 0) << serial;
    Combo()->setCurrentIndex(index);
    ASSERT_EQ(Page()->ShownToken(), index);
    const bool sm2 = QByteArray(serial) != kRsa;
    // The driver's name and the token's serial, so that two tokens of one kind are told apart.
    EXPECT_EQ(Combo()->itemText(index).toStdString(),
              std::string(sm2 ? "Velmora SM2 token" : "Velmora RSA token") + "[" + serial + "]");
    BCertAllInfo* overview = Page()->Overview();
    ASSERT_TRUE(overview->SignPanel()->ShowsCert() && overview->EncPanel()->ShowsCert());
    EXPECT_EQ(Read(overview->SignPanel()), Expected(serial, "sign")) << serial;
    EXPECT_EQ(Read(overview->EncPanel()), Expected(serial, "enc")) << serial;
    EXPECT_EQ(!overview->PinButton()->isHidden(), sm2) << serial;
  }
}

TEST_F(CertPagesOnTokens, PinTypedIntoTheDialogIsTheAgentsToo) {
  const int index = TokenIndex(kSm2);
  ASSERT_GE(index, 0);
  Combo()->setCurrentIndex(index);
  const std::string oldPin = pins_[kSm2];
  const std::string newPin = oldPin == kFirstPin ? "abc222" : kFirstPin;
  MessageCatcher catcher;
  QTimer::singleShot(0, Page(), [&] {
    EXPECT_EQ(Dialog()->Target().devSerial.toStdString(), kSm2);
    TypeAndConfirm(QString::fromStdString(oldPin), QString::fromStdString(newPin));
  });
  Page()->Overview()->PinButton()->click();  // the dialog runs modally until it closes
  EXPECT_EQ(catcher.texts, QStringList{kChanged});
  pins_[kSm2] = newPin;
  EXPECT_TRUE(Done(Verify(kSm2, newPin))) << Verify(kSm2, newPin).toStyledString();
  EXPECT_FALSE(Done(Verify(kSm2, oldPin)));
  // The right PIN restores the tries that the wrong one cost.
  EXPECT_TRUE(Done(Verify(kSm2, newPin)));
  // The other tokens keep theirs.
  EXPECT_TRUE(Done(Verify(kSm2b, pins_[kSm2b])));
}

TEST_F(CertPagesOnTokens, RefreshDuringTheOpenDialogKeepsItsTarget) {
  // The token that is not chosen by a fresh list (the last one), so that the refresh moves the
  // page away from the dialog's token.
  const char* target = TokenIndex(kSm2) == Combo()->count() - 1 ? kSm2b : kSm2;
  const char* other = target == kSm2 ? kSm2b : kSm2;
  Combo()->setCurrentIndex(TokenIndex(target));
  QSignalSpy lists(window_->CertThread(), &ThreadGetCert::GetList);
  bool titled = false;
  QString targetAfter;
  QTimer::singleShot(0, Page(), [&] {
    emit window_->RefreshCertList();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lists.count() == 1; }, 20000));
    QCoreApplication::processEvents();  // the list reaches the page
    EXPECT_EQ(Page()->Tokens()[Page()->ShownToken()].devSerial.toStdString(), other);
    targetAfter = Dialog()->Target().devSerial;
    for (auto* label : Dialog()->findChildren<QLabel*>())
      titled |= label->text().contains(QString("[%1]").arg(target));
    Dialog()->close();
  });
  Page()->Overview()->PinButton()->click();
  EXPECT_EQ(targetAfter.toStdString(), target);
  EXPECT_TRUE(titled);
  // The next opening aims at the token the page shows now.
  QTimer::singleShot(0, Page(), [&] {
    targetAfter = Dialog()->Target().devSerial;
    Dialog()->close();
  });
  Page()->Overview()->PinButton()->click();
  EXPECT_EQ(targetAfter.toStdString(), other);
}

TEST_F(CertPagesOnTokens, RefreshesUnderPinChangesNeverMeetThem) {
  const QString journal =
      QString::fromStdString(agent_->machine().scratch()) + "/certpages-journal.txt";
  QFile::remove(journal);
  qputenv("VELMORA_SKF_JOURNAL", journal.toLocal8Bit());
  // The token that every fresh list shows (the last), so the dialog's next opening after any
  // refresh aims at it again.
  const std::string target = Page()->Tokens().last().devSerial.toStdString();
  ASSERT_TRUE(target == kSm2 || target == kSm2b) << target;
  Combo()->setCurrentIndex(Combo()->count() - 1);
  PWChangeDlg* dialog = Dialog();
  dialog->show();  // takes the shown token as its target
  ASSERT_EQ(dialog->Target().devSerial.toStdString(), target);
  MessageCatcher catcher;
  QElapsedTimer clock;
  clock.start();
  int changes = 0;
  int met = 0;  // changes asked for while a run was under way
  // Each export takes a moment, so a run is still walking when the change comes.
  qputenv("VELMORA_SKF_DELAY", QByteArray("SKF_ExportCertificate=5"));
  // Each refresh starts a run when none is under way; every tenth is followed at once by a PIN
  // change on the window's thread, which meets the run still walking the tokens.
  for (int i = 0; i < 100 && clock.elapsed() < 120000; ++i) {
    window_->DoRefreshCertList();
    if (i % 10 == 0) {
      const std::string oldPin = pins_[target];
      const std::string newPin = oldPin == kFirstPin ? "xyz333" : kFirstPin;
      dialog->findChild<QLineEdit*>("oldPwdEdit")->setText(QString::fromStdString(oldPin));
      dialog->findChild<QLineEdit*>("newPwdEdit1")->setText(QString::fromStdString(newPin));
      dialog->findChild<QLineEdit*>("newPwdEdit2")->setText(QString::fromStdString(newPin));
      met += window_->CertThread()->isRunning() ? 1 : 0;
      dialog->changePwd();
      ++changes;
      pins_[target] = newPin;
      if (!dialog->isVisible()) dialog->show();
    }
    QCoreApplication::processEvents();
  }
  qunsetenv("VELMORA_SKF_DELAY");
  EXPECT_LT(clock.elapsed(), 120000) << "the refreshes did not end in time";
  EXPECT_GT(met, 0);
  // A last run after the changes: the list it ends with is whole.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->CertThread()->isRunning(); }, 20000));
  window_->DoRefreshCertList();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->CertThread()->isRunning(); }, 20000));
  ASSERT_TRUE(WaitForTokens(3));
  dialog->close();
  qunsetenv("VELMORA_SKF_JOURNAL");

  QStringList allChanged;
  for (int i = 0; i < changes; ++i) allChanged << kChanged;
  EXPECT_EQ(catcher.texts, allChanged);
  QFile file(journal);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  QString where;
  EXPECT_TRUE(SpansAreWhole(lines, &where)) << where.toStdString();
  EXPECT_EQ(lines.filter("SKF_ChangePIN(").size(), changes);
  EXPECT_GT(lines.filter("SKF_EnumDev(").size(), changes);  // runs went on beside the changes
  for (const char* serial : {kRsa, kSm2, kSm2b}) {
    const int at = TokenIndex(serial);
    ASSERT_GE(at, 0) << serial;
    const t_key_info& token = Page()->Tokens()[at];
    EXPECT_GE(token.signCert, 0) << serial;
    EXPECT_GE(token.encCert, 0) << serial;
  }
  for (const char* serial : {kSm2, kSm2b}) EXPECT_TRUE(Done(Verify(serial, pins_[serial])));
}

// Last: it pulls a token out.
TEST_F(CertPagesOnTokens, UnpluggedTokenLeavesTheDropDownWithinTwoSeconds) {
  ASSERT_GE(TokenIndex(kSm2b), 0);
  QElapsedTimer clock;
  clock.start();
  EmulatedPc(std::string("token unplug ") + kSm2b);
  const bool gone = QTest::qWaitFor(
      [&] {
        return Combo()->count() == 2 && TokenIndex(kSm2b) < 0 &&
               Combo()->findText(QString("Velmora SM2 token[%1]").arg(kSm2b)) < 0;
      },
      2000);
  EXPECT_TRUE(gone) << "after " << clock.elapsed() << " ms";
  EXPECT_GE(TokenIndex(kSm2), 0);
  EXPECT_GE(TokenIndex(kRsa), 0);
  std::string error;
  EXPECT_TRUE(tokenstore::plug(kSm2b, &error)) << error;
}
