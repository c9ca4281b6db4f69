// The certificate viewer: the fields it shows against openssl's reading of the same certificate,
// texts that are no certificate, and a program that installed no viewer. The modal dialog is closed
// from a timer that fires once its event loop runs.
#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "cert_view_dialog.h"
#include "cert_viewer.h"
#include "xcommon.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {

// Returns only the trimmed standard output. Errors and the exit code are not passed on, so callers
// must judge a run by the text or by the file it wrote.
QString openssl(const QStringList& args) {
  QProcess p;
  p.start("openssl", args);
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Looks for a visible viewer dialog among the top-level windows and returns null if there is none;
// a hidden dialog does not count.
CertViewDialog* shownDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<CertViewDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Calls the viewer; `whileShown` sees the dialog, which is then closed as a user closes it. The
// timer fires only inside the dialog's own event loop.
bool view(const QString& base64, WId parent, const std::function<void(CertViewDialog*)>& whileShown,
          bool* shown) {
  *shown = false;
  // The timer repeats, so a tick that comes before the dialog is visible does nothing and a later
  // one tries again.
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (CertViewDialog* d = shownDialog()) {
      *shown = true;
      // Runs before reject(), while the dialog is still open and its fields can be read.
      whileShown(d);
      d->reject();
    }
  });
  // Must start before ViewCertificate, which does not return until the dialog is closed. If no
  // dialog opens, no tick finds one and *shown stays false.
  timer.start();
  const bool ok = XCommon::ViewCertificate(base64, parent);
  timer.stop();
  return ok;
}

}  // namespace

class TestXCommonCertView : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void showsTheFieldsOfTheCertificate_data();
  void showsTheFieldsOfTheCertificate();
  void textsThatAreNoCertificate_data();
  void textsThatAreNoCertificate();
  void withoutAViewerNothingIsShown();

 private:
  // Created by init() and released by cleanup(), so every data row works with a fixture of its
  // own.
  std::unique_ptr<Fixture> f_;
};

// The viewer is installed anew each time because withoutAViewerNothingIsShown removes it, and a
// failed check there would end that test before it is put back.
void TestXCommonCertView::init() {
  f_ = std::make_unique<Fixture>();
  InstallCertViewDialog();
}

void TestXCommonCertView::cleanup() { f_.reset(); }

void TestXCommonCertView::showsTheFieldsOfTheCertificate_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("signature");
  QTest::addColumn<QString>("key");
  QTest::newRow("RSA, Base64 in one line") << "rsa"
                                           << "sha256WithRSAEncryption"
                                           << "RSA (2048 Bits)";
  QTest::newRow("SM2, Base64 in PEM lines") << "sm2"
                                            << "SM2-with-SM3"
                                            << "ECC (SM2) (256 Bits)";
}

// Creates a self-signed certificate with openssl, passes its Base64 to the viewer and compares the
// dialog's fields with what openssl prints for the same file.
void TestXCommonCertView::showsTheFieldsOfTheCertificate() {
  QFETCH(QString, kind);
  QFETCH(QString, signature);
  QFETCH(QString, key);
  const QString pem = f_->scratch("cert.pem");
  const QStringList keyArgs =
      kind == "rsa" ? QStringList{"-newkey", "rsa:2048"} : QStringList{"-newkey", "sm2", "-sm3"};
  // -nodes leaves the private key unencrypted, so openssl does not stop to ask for a passphrase.
  openssl(QStringList{"req", "-x509", "-nodes", "-keyout", f_->scratch("key.pem"), "-subj",
                      "/C=CN/O=Velmora Test/CN=Viewer " + kind, "-days", "30", "-out", pem} +
          keyArgs);
  QString base64;
  // Drops the PEM header and footer. The RSA text is joined into one line, while the SM2 text
  // keeps a CRLF after each line, so both forms of input are covered.
  for (const QString& line : QString::fromUtf8(Fixture::readFile(pem)).split('\n'))
    if (!line.startsWith("-----") && !line.isEmpty())
      base64 += line + (kind == "sm2" ? "\r\n" : "");
  // Stops here if openssl produced no certificate, for example because it does not support the key
  // type.
  QVERIFY(!base64.isEmpty());

  QWidget owner;
  owner.show();
  // The values are copied out of the dialog and checked after view() returns, since a failing
  // QCOMPARE inside the callback would leave only the callback and not the test.
  QString subject, issuer, serial, thumb, algorithm, publicKey;
  QWidget* parent = nullptr;
  bool modal = false, shown = false;
  QVERIFY(view(
      base64, owner.winId(),
      [&](CertViewDialog* d) {
        subject = d->fieldText("使用者");
        issuer = d->fieldText("颁发者");
        serial = d->fieldText("序列号");
        thumb = d->fieldText("指纹");
        algorithm = d->fieldText("签名算法");
        publicKey = d->fieldText("公钥");
        parent = d->parentWidget();
        modal = d->isModal();
      },
      &shown));
  QVERIFY(shown);
  QVERIFY(modal);
  // Only a window id was passed in, so this shows that the id was traced back to the owner widget.
  QCOMPARE(parent, &owner);
  // The dialog lists the name in reverse: the subject was given as C, O, CN and is shown as CN, O,
  // C.
  QCOMPARE(subject, "CN = Viewer " + kind + ", O = Velmora Test, C = CN");
  // The certificate is self-signed, so issuer and subject are the same name.
  QCOMPARE(issuer, subject);
  QCOMPARE(algorithm, signature);
  QCOMPARE(publicKey, key);
  QString expectedThumb = openssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha1"});
  // Keeps what follows the equals sign, without colons and in lower case: "Fingerprint=AB:CD"
  // becomes "abcd".
  expectedThumb = expectedThumb.mid(expectedThumb.indexOf('=') + 1).remove(':').toLower();
  QCOMPARE(thumb, expectedThumb);
  // mid(7) cuts off the seven characters of "serial=".
  QString expectedSerial = openssl({"x509", "-in", pem, "-noout", "-serial"}).mid(7).toLower();
  QCOMPARE(serial.remove(' '), expectedSerial);
}

void TestXCommonCertView::textsThatAreNoCertificate_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("empty") << QString();
  QTest::newRow("no Base64") << "this is not *base64*";
  // This text decodes without error, so the refusal has to come from reading the bytes as a
  // certificate.
  QTest::newRow("Base64 of no certificate") << QString::fromLatin1(QByteArray("hello").toBase64());
  const QByteArray cert = Fixture::readFile(VELMORA_SUITE_DIR "/ssl/sslcerts/cfca.cer");
  // The certificate itself is complete; the four extra bytes alone must make the viewer refuse it.
  QTest::newRow("a certificate with bytes behind it")
      << QString::fromLatin1((cert + "tail").toBase64());
  QTest::newRow("a cut certificate") << QString::fromLatin1(cert.left(cert.size() / 2).toBase64());
}

void TestXCommonCertView::textsThatAreNoCertificate() {
  QFETCH(QString, text);
  // Starts as true so that the check below depends on view() having written false.
  bool shown = true;
  QVERIFY(!view(
      text, 0, [](CertViewDialog*) {}, &shown));
  QVERIFY(!shown);
  QVERIFY(!shownDialog());
}

// The same certificate is refused without a viewer and shown with one, so the refusal cannot be
// due to the certificate.
void TestXCommonCertView::withoutAViewerNothingIsShown() {
  xcommon::SetCertificateViewer(nullptr);
  const QByteArray cert = Fixture::readFile(VELMORA_SUITE_DIR "/ssl/sslcerts/cfca.cer");
  bool shown = true;
  QVERIFY(!view(
      QString::fromLatin1(cert.toBase64()), 0, [](CertViewDialog*) {}, &shown));
  QVERIFY(!shown);
  // Installed, the same certificate is shown.
  InstallCertViewDialog();
  QVERIFY(view(
      QString::fromLatin1(cert.toBase64()), 0, [](CertViewDialog*) {}, &shown));
  QVERIFY(shown);
}

QTEST_MAIN(TestXCommonCertView)
#include "tst_xcommon_certview.moc"
