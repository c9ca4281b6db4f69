// Base64 of the certificate module, against openssl's and against the rules of its decoder.
#include <QRandomGenerator>
#include <QtTest>
#include <memory>

#include "base64.h"
#include "base64_buffer.h"
#include "platform/testing/temp_machine.h"

namespace {

QByteArray randomBytes(int n) {
  QByteArray bytes(n, '\0');
  for (char& c : bytes) c = char(QRandomGenerator::global()->bounded(256));
  return bytes;
}

const unsigned char* data(const QByteArray& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.constData());
}

QByteArray decode(const QByteArray& text, size_t room, bool* ok) {
  QByteArray out(int(room), '\0');
  size_t length = room;
  *ok = CBase64Buffer::Decode(text.constData(), size_t(text.size()),
                              reinterpret_cast<unsigned char*>(out.data()), length);
  if (!*ok) return QByteArray::number(qulonglong(length));  // what the length was left at
  return out.left(int(length));
}

}  // namespace

class TestBase64 : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { machine_ = std::make_unique<platform::testing::TempMachine>(); }
  void cleanupTestCase() { machine_.reset(); }

  void encodingIsOpensslsInOneLine_data();
  void encodingIsOpensslsInOneLine();
  void decodingFollowsItsRules_data();
  void decodingFollowsItsRules();
  void decodingStopsWhenTheBufferIsFull();

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
};

void TestBase64::encodingIsOpensslsInOneLine_data() {
  QTest::addColumn<QByteArray>("bytes");
  for (int n : {0, 1, 2, 3, 4, 5, 47, 48, 49, 95, 96, 97, 1000, 3001})
    QTest::newRow(qPrintable(QString("%1 bytes").arg(n))) << randomBytes(n);
}

void TestBase64::encodingIsOpensslsInOneLine() {
  QFETCH(QByteArray, bytes);
  const std::string file =
      machine_->writeFile(machine_->scratch() + "/in.bin", bytes.toStdString());
  int status = -1;
  QByteArray expected = QByteArray::fromStdString(
      platform::testing::runCommand("openssl base64 -A -in '" + file + "'", &status));
  QCOMPARE(status, 0);
  expected = expected.trimmed();
  const QByteArray once = CBase64::Encode(data(bytes), size_t(bytes.size()));
  QCOMPARE(once, expected);
  // Fed in blocks of any size, the text is the same.
  for (int block : {1, 2, 4, 48, 50}) {
    CBase64 encoder;
    for (int at = 0; at < bytes.size(); at += block)
      encoder.Feed(data(bytes) + at, size_t(qMin(block, bytes.size() - at)));
    QCOMPARE(encoder.Finish(), expected);
  }
}

void TestBase64::decodingFollowsItsRules_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("bytes");
  const QByteArray sample = randomBytes(200);
  QByteArray wrapped = sample.toBase64();
  for (int at = 64; at < wrapped.size(); at += 66) wrapped.insert(at, "\r\n");
  QTest::newRow("three bytes") << QByteArray("TWFu") << QByteArray("Man");
  QTest::newRow("one pad") << QByteArray("TWE=") << QByteArray("Ma");
  QTest::newRow("two pads") << QByteArray("TQ==") << QByteArray("M");
  QTest::newRow("line breaks every 64") << wrapped << sample;
  QTest::newRow("anything outside the alphabet") << QByteArray(" T*W\tF-u\n") << QByteArray("Man");
  QTest::newRow("a last group cut short") << QByteArray("TWFuTW") << QByteArray("Man");
  QTest::newRow("empty") << QByteArray() << QByteArray();
  // A pad takes a byte off its group and every later one.
  QTest::newRow("pad before more text") << QByteArray("TWE=TWFu") << QByteArray("MaMa");
}

void TestBase64::decodingFollowsItsRules() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, bytes);
  bool ok = false;
  QCOMPARE(decode(text, 4096, &ok), bytes);
  QVERIFY(ok);
}

void TestBase64::decodingStopsWhenTheBufferIsFull() {
  bool ok = true;
  QCOMPARE(decode("TWFuTWFu", 6, &ok), QByteArray("ManMan"));
  QVERIFY(ok);
  // Five bytes of room: the second group does not fit, and the length is left as it was.
  QCOMPARE(decode("TWFuTWFu", 5, &ok), QByteArray("5"));
  QVERIFY(!ok);
  QCOMPARE(decode("TWE=", 2, &ok), QByteArray("Ma"));
  QVERIFY(ok);
  QCOMPARE(decode("TWE=", 1, &ok), QByteArray("1"));
  QVERIFY(!ok);
}

QTEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
