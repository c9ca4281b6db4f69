// The walk over the tokens of one vendor's SKF library: which certificates come out, in which
// order, what a failing step costs, and that no handle is left open.
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "cert_operator.h"
#include "token_machine.h"
#include "tokenstore/token_store.h"

using certtest::TokenMachine;

namespace {

// Expected records: the certificate files in walk order, with their token.
struct Expected {
  QString pem;
  QString serial;
};

}  // namespace

class TestCertExport : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase() { m_.reset(); }
  void init();

  void walksEveryTokenOfTheVendorInOrder();
  void aFailingDeviceHidesNoOtherDevice_data();
  void aFailingDeviceHidesNoOtherDevice();
  void aContainerThatCannotBeOpenedIsSkipped();
  void aContainerWithOneCertificateGivesOneRecord();
  void aFailedLengthQueryTriesOneBuffer_data();
  void aFailedLengthQueryTriesOneBuffer();
  void failuresOfTheWholeLibrary_data();
  void failuresOfTheWholeLibrary();
  void noTokenGivesNothing();

 private:
  QVector<Expected> expectedFor(const QStringList& serials) const;
  void compare(const QVector<SKF_CERT_INFO>& got, const QVector<Expected>& expected);
  // The journal shows the library left nothing open when it was unloaded.
  void verifyNothingLeftOpen(const QString& library);

  std::unique_ptr<TokenMachine> m_;
};

void TestCertExport::initTestCase() {
  m_ = std::make_unique<TokenMachine>();
  // Three tokens of the RSA vendor (the middle one is the one that fails), one of the SM2 vendor.
  m_->addToken("T1", true, false);
  m_->addToken("T2", true, true);
  m_->addToken("T3", true, true);
  m_->addToken("S1", false, true);
  m_->addSecondContainer("T1", true);
  m_->addSecondContainer("T2");
  m_->addSecondContainer("T3");
  QVERIFY(QFileInfo(m_->containerDir("T1", "CONTAINER2") + "/sign.pem").exists());
}

void TestCertExport::init() {
  qunsetenv("VELMORA_SKF_FAIL");
  m_->startJournal();
}

QVector<Expected> TestCertExport::expectedFor(const QStringList& serials) const {
  QVector<Expected> out;
  for (const QString& serial : serials)
    for (const char* container : {"CONTAINER1", "CONTAINER2"})
      for (const char* part : {"sign", "enc"})
        out.push_back({m_->containerDir(serial, container) + "/" + part + ".pem", serial});
  return out;
}

void TestCertExport::compare(const QVector<SKF_CERT_INFO>& got, const QVector<Expected>& expected) {
  QCOMPARE(got.size(), expected.size());
  for (int i = 0; i < got.size(); ++i) {
    QCOMPARE(got[i].devSerial, expected[i].serial);
    QCOMPARE(got[i].cert, TokenMachine::base64Of(expected[i].pem));
  }
}

void TestCertExport::verifyNothingLeftOpen(const QString& library) {
  const QString name = QFileInfo(library).fileName();
  const QStringList lines = m_->journal().filter(name + " ");
  QVERIFY(!lines.isEmpty());
  QCOMPARE(lines.last(), name + " unload handles=0");
  for (const QString& line : lines) QVERIFY2(!line.contains("-> 0x0A000005"), qPrintable(line));
}

void TestCertExport::walksEveryTokenOfTheVendorInOrder() {
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long code = 99;
  QVERIFY(op.ExportCert(certtest::rsaLibrary(), out, code));
  QCOMPARE(code, 0ul);
  compare(out, expectedFor({"T1", "T2", "T3"}));
  // The first token's second signing certificate is longer than 3000 bytes and comes out whole.
  QVERIFY(QByteArray::fromBase64(out[2].cert.toLatin1()).size() > 3000);
  verifyNothingLeftOpen(certtest::rsaLibrary());
  // Each container is closed after its two exports.
  const QStringList journal = m_->journal();
  QCOMPARE(journal.filter("SKF_OpenContainer(").size(), 6);
  QCOMPARE(journal.filter(QRegularExpression("SKF_CloseContainer\\(.*-> 0x00000000")).size(), 6);

  // The other vendor's library, appended to what is there.
  QVERIFY(op.ExportCert(certtest::sm2Library(), out, code));
  QCOMPARE(out.size(), 14);
  const QVector<Expected> s1 = {{m_->containerDir("S1", "CONTAINER1") + "/sign.pem", "S1"},
                                {m_->containerDir("S1", "CONTAINER1") + "/enc.pem", "S1"}};
  compare(out.mid(12), s1);
  verifyNothingLeftOpen(certtest::sm2Library());
}

void TestCertExport::aFailingDeviceHidesNoOtherDevice_data() {
  QTest::addColumn<QString>("rule");
  QTest::addColumn<unsigned long>("code");
  QTest::newRow("connect") << "SKF_ConnectDev@T2=0x0A000023" << 0x0A000023ul;
  QTest::newRow("device information") << "SKF_GetDevInfo@T2=0x0A000001" << 0x0A000001ul;
  QTest::newRow("applications") << "SKF_EnumApplication@T2=0x0A000002" << 0x0A000002ul;
  QTest::newRow("open application") << "SKF_OpenApplication@T2=0x0A00002E" << 0x0A00002Eul;
  QTest::newRow("containers") << "SKF_EnumContainer@T2=0x0A000004" << 0x0A000004ul;
}

void TestCertExport::aFailingDeviceHidesNoOtherDevice() {
  QFETCH(QString, rule);
  QFETCH(unsigned long, code);
  qputenv("VELMORA_SKF_FAIL", QByteArray(rule.toLatin1().constData()));
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long result = 0;
  QVERIFY(op.ExportCert(certtest::rsaLibrary(), out, result));
  QCOMPARE(result, code);  // the failure is reported, not hidden
  compare(out, expectedFor({"T1", "T3"}));
  verifyNothingLeftOpen(certtest::rsaLibrary());
}

void TestCertExport::aContainerThatCannotBeOpenedIsSkipped() {
  qputenv("VELMORA_SKF_FAIL", QByteArray("SKF_OpenContainer@T1#1=0x0A000006"));
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long code = 99;
  QVERIFY(op.ExportCert(certtest::rsaLibrary(), out, code));
  QCOMPARE(code, 0ul);
  compare(out, expectedFor({"T1", "T2", "T3"}).mid(2));
  verifyNothingLeftOpen(certtest::rsaLibrary());
}

void TestCertExport::aContainerWithOneCertificateGivesOneRecord() {
  const QString enc = m_->containerDir("T3", "CONTAINER2") + "/enc.pem";
  QVERIFY(QFile::rename(enc, enc + ".away"));
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long code = 99;
  const bool ok = op.ExportCert(certtest::rsaLibrary(), out, code);
  QFile::rename(enc + ".away", enc);
  QVERIFY(ok);
  QCOMPARE(code, 0ul);
  compare(out, expectedFor({"T1", "T2", "T3"}).mid(0, 11));
}

void TestCertExport::aFailedLengthQueryTriesOneBuffer_data() {
  QTest::addColumn<QString>("rule");
  QTest::addColumn<QVector<int>>("missing");  // records of the whole list that are left out
  // T1's calls: container 1's signing length query and export, its encryption ones, then
  // container 2's (its signing certificate is longer than 3000 bytes).
  QTest::newRow("length query") << "SKF_ExportCertificate@T1#1=0x0A000001" << QVector<int>{};
  QTest::newRow("a long certificate's")
      << "SKF_ExportCertificate@T1#5=0x0A000001" << QVector<int>{};
  // A rule counts the calls that reach it: the second rule's first is the first rule's second.
  QTest::newRow("query and the one try")
      << "SKF_ExportCertificate@T1#1=0x0A000001;SKF_ExportCertificate@T1#1=0x0A000001"
      << QVector<int>{0};
}

void TestCertExport::aFailedLengthQueryTriesOneBuffer() {
  QFETCH(QString, rule);
  QFETCH(QVector<int>, missing);
  qputenv("VELMORA_SKF_FAIL", QByteArray(rule.toLatin1().constData()));
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long code = 99;
  QVERIFY(op.ExportCert(certtest::rsaLibrary(), out, code));
  QCOMPARE(code, 0ul);
  QVector<Expected> expected = expectedFor({"T1", "T2", "T3"});
  for (int i = missing.size() - 1; i >= 0; --i) expected.remove(missing[i]);
  compare(out, expected);
  // The try after a failed query hands a buffer of 8 KiB; a failed try is not repeated.
  const QStringList tries =
      m_->journal().filter(QRegularExpression("SKF_ExportCertificate\\(.*\\*pulCertLen=8192"));
  QCOMPARE(tries.size(), 1);
  verifyNothingLeftOpen(certtest::rsaLibrary());
}

void TestCertExport::failuresOfTheWholeLibrary_data() {
  QTest::addColumn<QString>("library");
  QTest::addColumn<QString>("rule");
  QTest::addColumn<bool>("result");
  QTest::addColumn<unsigned long>("code");
  QTest::newRow("missing file") << m_->scratch("nothing/vrsaskf.dll") << "" << false << 0ul;
  QTest::newRow("not a library") << QString(SKF_TEST_SOURCE_FILE) << "" << false << 0ul;
  QTest::newRow("device list") << certtest::rsaLibrary() << "SKF_EnumDev=0x0A000001" << false
                               << 0x0A000001ul;
  // A library that lacks SKF_GetDevInfo fails every device with the binding's own code.
  QTest::newRow("entry missing") << certtest::noDevInfoLibrary() << "" << true << 0x00EE0002ul;
  // That vendor's library is skipped without being loaded at all.
  QTest::newRow("skipped vendor") << m_->scratch("x/ahcaftp11d.dll") << "" << true << 0ul;
}

void TestCertExport::failuresOfTheWholeLibrary() {
  QFETCH(QString, library);
  QFETCH(QString, rule);
  QFETCH(bool, result);
  QFETCH(unsigned long, code);
  if (!rule.isEmpty()) qputenv("VELMORA_SKF_FAIL", QByteArray(rule.toLatin1().constData()));
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long got = 99;
  QCOMPARE(op.ExportCert(library, out, got), result);
  QCOMPARE(got, code);
  QVERIFY(out.isEmpty());
}

void TestCertExport::noTokenGivesNothing() {
  for (const char* serial : {"T1", "T2", "T3"}) QVERIFY(tokenstore::unplug(serial, nullptr));
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long code = 99;
  const bool ok = op.ExportCert(certtest::rsaLibrary(), out, code);
  for (const char* serial : {"T1", "T2", "T3"}) QVERIFY(tokenstore::plug(serial, nullptr));
  QVERIFY(ok);
  QCOMPARE(code, 0ul);
  QVERIFY(out.isEmpty());
  QVERIFY(m_->journal().filter("SKF_ConnectDev").isEmpty());
}

QTEST_GUILESS_MAIN(TestCertExport)
#include "tst_cert_export.moc"
