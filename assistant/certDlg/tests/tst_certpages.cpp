// The certificate page and its overview on the offscreen platform: the drop-down of the grouped
// tokens, the token chosen by its place, the PIN button only for SM2 tokens, and the PIN dialog's
// target through a refresh.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "certdlg/acertinfodlg.h"
#include "certdlg/bcertinfodlg.h"
#include "certdlg/bcertkeylist.h"
#include "certdlg/pwchangedlg.h"

namespace {

// The module path is built from the serial, so records with different serials also differ in their
// path. The CSP is the same for all, which leaves holder, serial and kind to decide the grouping.
t_cert_info Cert(int kind, const QString& holder, const QString& serial, const QString& name) {
  t_cert_info info;
  info.kind = kind;
  info.subjectCN = holder;
  info.devSerial = serial;
  info.keyName = name;
  info.cspName = "CSP";
  info.skfPath = "/skf/" + serial + ".so";
  return info;
}

}  // namespace

class CertPagesTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void listsTheTokensAndShowsTheLast();
  void pinButtonOnlyForTokensAllOfSm2_data();
  void pinButtonOnlyForTokensAllOfSm2();
  void sameNamedTokensAreChosenByPlace();
  void emptyListEmptiesTheDropDown();
  void refreshKeepsTheOpenPinDialogsTarget();
  void noTokenPageAsksForAToken();

 private:
  QComboBox* Combo() { return page_->findChild<BCertKeyList*>()->ComboBox(); }
  // The button is found by its caption and the result is null when no button carries it; the
  // callers use it unchecked, so a changed caption must be changed here too.
  QPushButton* PinButton() {
    for (auto* b : page_->findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("修改密码")) return b;
    }
    return nullptr;
  }
  PWChangeDlg* Dialog() { return page_->findChild<PWChangeDlg*>(); }

  std::unique_ptr<BCertInfoDlg> page_;
};

// The page has to be shown, because isVisible() of a child is false as long as its parent is
// hidden, and the checks of the PIN button would then say nothing.
void CertPagesTest::init() {
  page_ = std::make_unique<BCertInfoDlg>();
  page_->show();
}

void CertPagesTest::cleanup() { page_.reset(); }

void CertPagesTest::listsTheTokensAndShowsTheLast() {
  page_->SetCertInfoList({Cert(0, "Li", "111", "X"), Cert(1, "Li", "111", "X"),
                          Cert(2, "Li", "222", "Y"), Cert(3, "Li", "222", "Y")});
  QCOMPARE(Combo()->count(), 2);
  QCOMPARE(Combo()->itemText(0), QString("X[111]"));
  QCOMPARE(Combo()->itemText(1), QString("Y[222]"));
  // Two tokens come out of four records, and the last one, index 1, is chosen without any action
  // of the user.
  QCOMPARE(Combo()->currentIndex(), 1);
  QCOMPARE(page_->ShownToken(), 1);
  QVERIFY(PinButton()->isVisible());
  QCOMPARE(Dialog()->Target().devSerial, QString("222"));

  // setCurrentIndex() emits the index change as a user's choice would, so the page, the button and
  // the dialog's target are expected to follow at once.
  Combo()->setCurrentIndex(0);
  QCOMPARE(page_->ShownToken(), 0);
  QVERIFY(!PinButton()->isVisible());
  QCOMPARE(Dialog()->Target().devSerial, QString("111"));

  // A new list replaces the choice: the last token is shown again.
  page_->SetCertInfoList({Cert(2, "Li", "333", "Z")});
  QCOMPARE(Combo()->count(), 1);
  QCOMPARE(page_->ShownToken(), 0);
  QCOMPARE(Dialog()->Target().devSerial, QString("333"));
  QVERIFY(PinButton()->isVisible());
}

void CertPagesTest::pinButtonOnlyForTokensAllOfSm2_data() {
  // -2 leaves the record out of the list, while -1 puts in a record of unknown kind, so the two
  // must not be mixed up.
  QTest::addColumn<int>("signKind");  // -2: none
  QTest::addColumn<int>("encKind");
  QTest::addColumn<bool>("offered");
  QTest::addColumn<QString>("target");  // holder of the record the dialog receives
  QTest::newRow("RSA pair") << 0 << 1 << false << "sign";
  QTest::newRow("SM2 pair") << 2 << 3 << true << "sign";
  QTest::newRow("only SM2 encryption") << -2 << 3 << true << "enc";
  QTest::newRow("only RSA signing") << 0 << -2 << false << "sign";
  QTest::newRow("unknown kind") << -1 << -2 << false << "sign";
}

// The serialHex of each record serves as a mark that shows which one reached the dialog. With the
// row (-2, 3) the list holds a single record, marked "enc"; with (2, 3) the first is "sign" and
// the second "enc", and the signing record is expected to win.
void CertPagesTest::pinButtonOnlyForTokensAllOfSm2() {
  QFETCH(int, signKind);
  QFETCH(int, encKind);
  QFETCH(bool, offered);
  QFETCH(QString, target);
  QVector<t_cert_info> list;
  if (signKind != -2) list << Cert(signKind, "Li", "111", "X");
  if (encKind != -2) list << Cert(encKind, "Li", "111", "X");
  list[0].serialHex = list.size() == 1 && encKind != -2 ? "enc" : "sign";
  if (list.size() == 2) list[1].serialHex = "enc";
  page_->SetCertInfoList(list);
  QCOMPARE(page_->Tokens().size(), 1);
  QCOMPARE(PinButton()->isVisible(), offered);
  QCOMPARE(Dialog()->Target().serialHex, target);
}

void CertPagesTest::sameNamedTokensAreChosenByPlace() {
  page_->SetCertInfoList({Cert(2, "Li", "123", "X"), Cert(3, "Li", "123", "X"),
                          Cert(2, "Wang", "123", "X"), Cert(3, "Wang", "123", "X")});
  QCOMPARE(Combo()->count(), 2);
  // Both entries read "X[123]", so a lookup by text would find the first one for either choice.
  // Only the position tells Li from Wang, and going to 0 and back to 1 checks both directions.
  QCOMPARE(Combo()->itemText(0), Combo()->itemText(1));
  QCOMPARE(Dialog()->Target().subjectCN, QString("Wang"));
  Combo()->setCurrentIndex(0);
  QCOMPARE(Dialog()->Target().subjectCN, QString("Li"));
  Combo()->setCurrentIndex(1);
  QCOMPARE(Dialog()->Target().subjectCN, QString("Wang"));
}

void CertPagesTest::emptyListEmptiesTheDropDown() {
  page_->SetCertInfoList({Cert(2, "Li", "111", "X")});
  page_->SetCertInfoList({});
  QCOMPARE(Combo()->count(), 0);
  QVERIFY(page_->Tokens().isEmpty());
  // -1 is the place of no token; without the first list the test could not tell an emptied page
  // from one never filled.
  QCOMPARE(page_->ShownToken(), -1);
}

// The list is replaced while the dialog is visible, so its target must stay 111, in the data and
// in the label. Only hiding and showing it again takes over the page's present token, which is
// 333, the last of the new list, and not 222.
void CertPagesTest::refreshKeepsTheOpenPinDialogsTarget() {
  page_->SetCertInfoList({Cert(2, "Li", "111", "X")});
  Dialog()->show();
  page_->SetCertInfoList({Cert(2, "Li", "222", "Y"), Cert(2, "Li", "333", "Z")});
  QCOMPARE(Dialog()->Target().devSerial, QString("111"));
  bool named = false;
  // The flag collects over all labels, so the name may stand in whichever of them the dialog uses.
  for (auto* label : Dialog()->findChildren<QLabel*>()) named |= label->text() == "X[111]";
  QVERIFY(named);
  Dialog()->hide();
  Dialog()->show();
  QCOMPARE(Dialog()->Target().devSerial, QString("333"));
}

void CertPagesTest::noTokenPageAsksForAToken() {
  ACertInfoDlg page;
  auto* label = page.findChild<QLabel*>("localLabel");
  QVERIFY(label);
  QCOMPARE(label->text(), QStringLiteral("请确认已将USB Key插入电脑"));
}

QTEST_MAIN(CertPagesTest)
#include "tst_certpages.moc"
