// The certificate details panel: the two name lines, the titles and usage by kind, the
// no-certificate state and back, and the details button without a certificate.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "certdlg/bcertdetailinfo.h"
#include "message_catcher.h"
#include "xmessagebox.h"

namespace {

QStringList LabelTexts(const QWidget& w) {
  QStringList out;
  for (auto* label : w.findChildren<QLabel*>()) out << label->text();
  return out;
}

QPushButton* ButtonWithText(const QWidget& w, const QString& text) {
  for (auto* b : w.findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

}  // namespace

class BCertDetailInfoTest : public QObject {
  Q_OBJECT

 private slots:
  void splitsTheName_data();
  void splitsTheName();
  void fillsByKind_data();
  void fillsByKind();
  void noCertificateStateAndBack();
  void keepsItsOwnCopy();
  void detailsWithoutCertificateSaysSo();
  void noCertificateStateForgetsTheOneBefore();
};

void BCertDetailInfoTest::splitsTheName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("line1");
  QTest::addColumn<QString>("line2");
  const QString a15(15, 'a');
  QTest::newRow("empty") << ""
                         << ""
                         << "";
  QTest::newRow("15") << a15 << a15 << "";
  QTest::newRow("16") << a15 + "b" << a15 << "b";
  QTest::newRow("31") << a15 + QString(16, 'b') << a15 << QString(16, 'b');
  QTest::newRow("32") << a15 + QString(15, 'b') + "cd" << a15 << QString(15, 'b') + "...";
  // A character of two code units at the cut moves whole to the next line.
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
  QTest::newRow("pair at the first cut")
      << QString(14, 'a') + face + "b" << QString(14, 'a') << face + "b";
  QTest::newRow("pair at the second cut")
      << a15 + QString(14, 'b') + face + "cc" << a15 << QString(14, 'b') + "...";
}

void BCertDetailInfoTest::splitsTheName() {
  QFETCH(QString, name);
  QFETCH(QString, line1);
  QFETCH(QString, line2);
  const auto lines = BCertDetailInfo::SplitName(name);
  QCOMPARE(lines.first, line1);
  QCOMPARE(lines.second, line2);
}

void BCertDetailInfoTest::fillsByKind_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("usage");
  const QString sign = QStringLiteral("数据签名、文件签名");
  const QString enc = QStringLiteral("数据加密、文件加密");
  QTest::newRow("0") << 0 << QStringLiteral("签名证书（RSA）") << sign;
  QTest::newRow("1") << 1 << QStringLiteral("加密证书（RSA）") << enc;
  QTest::newRow("2") << 2 << QStringLiteral("签名证书（SM2）") << sign;
  QTest::newRow("3") << 3 << QStringLiteral("加密证书（SM2）") << enc;
  QTest::newRow("unknown") << -1 << QString() << enc;
}

void BCertDetailInfoTest::fillsByKind() {
  QFETCH(int, kind);
  QFETCH(QString, title);
  QFETCH(QString, usage);
  BCertDetailInfo panel;
  t_cert_info info;
  info.kind = kind;
  info.subjectCN = "Li";
  info.serialHex = "0A1B";
  info.issuerCN = "Test CA";
  info.notBefore = QDateTime(QDate(2019, 2, 18), QTime(8, 0));
  info.notAfter = QDateTime(QDate(2020, 2, 18), QTime(8, 0));
  panel.ShowCertItems();
  panel.SetCertInfo(&info);
  const QStringList texts = LabelTexts(panel);
  QVERIFY(texts.contains(usage));
  QVERIFY(texts.contains("0A1B"));
  QVERIFY(texts.contains("Test CA"));
  QVERIFY(texts.contains(QStringLiteral("2019-02-18 到 2020-02-18")));
  // An unknown kind has no title, not the sample one.
  QVERIFY(texts.contains(title.isEmpty() ? QString() : title));
  QVERIFY(!texts.contains(QStringLiteral("签名证书")));
}

void BCertDetailInfoTest::noCertificateStateAndBack() {
  BCertDetailInfo panel;
  panel.show();
  panel.ShowNoCertTip(false);
  QVERIFY(LabelTexts(panel).contains(QStringLiteral("没有检测到加密证书")));
  QVERIFY(panel.findChild<QLabel*>("redLabel"));
  QVERIFY(!ButtonWithText(panel, QStringLiteral("点击查看详情"))->isVisible());
  t_cert_info info;
  info.kind = 2;
  info.subjectCN = "Li";
  panel.ShowCertItems();
  panel.SetCertInfo(&info);
  QVERIFY(!panel.findChild<QLabel*>("redLabel"));
  QVERIFY(ButtonWithText(panel, QStringLiteral("点击查看详情"))->isVisible());
  QVERIFY(ButtonWithText(panel, "Li")->isVisible());
  // The second name line stays hidden for a short name.
  int nameLines = 0;
  for (auto* b : panel.findChildren<QPushButton*>("localLabel")) nameLines += b->isVisible();
  QCOMPARE(nameLines, 1);
}

void BCertDetailInfoTest::keepsItsOwnCopy() {
  BCertDetailInfo panel;
  auto info = std::make_unique<t_cert_info>();
  info->kind = 0;
  info->subjectCN = "Li";
  info->certBase64 = "!!!";  // does not decode: the viewer shows nothing and says false
  panel.SetCertInfo(info.get());
  info.reset();
  int boxes = 0;
  QTimer timer;
  connect(&timer, &QTimer::timeout, [&boxes] {
    if (auto* box = qobject_cast<XMessageBox*>(QApplication::activeModalWidget())) {
      ++boxes;
      box->done(0);
    }
  });
  timer.start(5);
  // Under the address sanitizer a read of the released record would fail here.
  ButtonWithText(panel, QStringLiteral("点击查看详情"))->click();
  QCOMPARE(boxes, 0);
}

void BCertDetailInfoTest::detailsWithoutCertificateSaysSo() {
  BCertDetailInfo panel;
  QStringList texts;
  QTimer timer;
  connect(&timer, &QTimer::timeout, [&texts] {
    if (auto* box = qobject_cast<XMessageBox*>(QApplication::activeModalWidget())) {
      texts << box->Text();
      box->done(0);
    }
  });
  timer.start(5);
  ButtonWithText(panel, QStringLiteral("点击查看详情"))->click();
  t_cert_info info;
  info.kind = 1;
  panel.SetCertInfo(&info);
  ButtonWithText(panel, QStringLiteral("点击查看详情"))->click();
  const QString notSupported = QStringLiteral(" 该证书暂不支持详情展示！");
  QCOMPARE(texts, (QStringList{notSupported, notSupported}));
}

void BCertDetailInfoTest::noCertificateStateForgetsTheOneBefore() {
  // A panel that showed one token's certificate and then shows another token without one must
  // not open the first token's certificate any more.
  BCertDetailInfo panel;
  t_cert_info info;
  info.kind = 0;
  info.subjectCN = "Li";
  info.certBase64 = "!!!";  // does not decode: the viewer shows nothing and no box
  panel.SetCertInfo(&info);
  QVERIFY(panel.ShowsCert());
  panel.ShowNoCertTip(true);
  QVERIFY(!panel.ShowsCert());
  MessageCatcher catcher;
  panel.ShowCertDetailDlg();
  QCOMPARE(catcher.texts, QStringList{QStringLiteral(" 该证书暂不支持详情展示！")});
}

QTEST_MAIN(BCertDetailInfoTest)
#include "tst_bcertdetailinfo.moc"
