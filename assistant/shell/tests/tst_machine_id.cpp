// The machine id: which stored id counts and where it is read from first, where a new one is
// kept, and what a new one is made from.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

#include "platform/disk.h"
#include "update/machineid.h"
#include "xcommon.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {
const QString kId = "0123456789abcdef0123456789abcdef";
const QString kOther = "fedcba9876543210fedcba9876543210";

QString Md5(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
}  // namespace

class TestMachineId : public QObject {
  Q_OBJECT

 private slots:
  void init() { f_ = std::make_unique<Fixture>(); }
  void cleanup() {
    QDir(XCommon::GetAppDirPath() + "UUID").removeRecursively();
    f_.reset();
  }

  void storedId_data();
  void storedId();
  void storeWritesTheIdAlone();
  void madeFromTheDiskSerial_data();
  void madeFromTheDiskSerial();
  void withoutSerialARandomUuid();
  void serialBufferTooSmall();

 private:
  std::unique_ptr<Fixture> f_;
};

void TestMachineId::storedId_data() {
  QTest::addColumn<QByteArray>("old");   // the program folder's file (null: none)
  QTest::addColumn<QByteArray>("user");  // the per-user file (null: none)
  QTest::addColumn<QString>("id");       // what counts as stored (empty: a new one is made)
  const QByteArray id = kId.toLatin1(), other = kOther.toLatin1();
  QTest::newRow("none") << QByteArray() << QByteArray() << "";
  QTest::newRow("per-user id") << QByteArray() << id << kId;
  QTest::newRow("31 characters") << QByteArray() << id.left(31) << "";
  QTest::newRow("33 characters") << QByteArray() << id + "0"
                                 << "";
  QTest::newRow("empty file") << QByteArray() << QByteArray("") << "";
  QTest::newRow("line end and more words") << QByteArray() << id + "\r\nsecond word" << kId;
  QTest::newRow("leading blanks") << QByteArray() << "  \n" + id << kId;
  QTest::newRow("program folder first") << other << id << kOther;
  QTest::newRow("program folder's copy not valid") << other.left(31) << id << kId;
  QTest::newRow("only the program folder's copy") << other << QByteArray() << kOther;
}

void TestMachineId::storedId() {
  QFETCH(QByteArray, old);
  QFETCH(QByteArray, user);
  QFETCH(QString, id);
  if (!old.isNull()) Fixture::writeFile(machineid::OldStorePath(), old);
  if (!user.isNull()) Fixture::writeFile(machineid::StorePath(), user);
  QCOMPARE(machineid::LoadStored(), id);
}

// A new id goes to the user's application-data folder, which is made when missing, as the id's
// 32 characters and nothing else; the program folder is not written.
void TestMachineId::storeWritesTheIdAlone() {
  QVERIFY(machineid::StorePath().startsWith(XCommon::GetAppDataPath() + "/"));
  QVERIFY(!QFile::exists(QFileInfo(machineid::StorePath()).absolutePath()));
  QVERIFY(machineid::WriteFile(machineid::StorePath(), kId));
  QCOMPARE(Fixture::readFile(machineid::StorePath()), kId.toLatin1());
  QVERIFY(!QFile::exists(machineid::OldStorePath()));
  QCOMPARE(machineid::LoadStored(), kId);
  QVERIFY(machineid::WriteFile(machineid::StorePath(), kOther));
  QCOMPARE(Fixture::readFile(machineid::StorePath()), kOther.toLatin1());
}

void TestMachineId::madeFromTheDiskSerial_data() {
  QTest::addColumn<QByteArray>("field");   // the serial field in reading order
  QTest::addColumn<QByteArray>("source");  // what the id is the MD5 of
  QTest::newRow("leading blanks go, trailing stay")
      << QByteArray("  WD-ABC123  ") << QByteArray("WD-ABC123  ");
  QTest::newRow("full field") << QByteArray("ABCDEFGHIJKLMNOPQRST")
                              << QByteArray("ABCDEFGHIJKLMNOPQRST");
}

void TestMachineId::madeFromTheDiskSerial() {
  QFETCH(QByteArray, field);
  QFETCH(QByteArray, source);
  QVERIFY(platform::disk::SetEmulatedIdentify(
      0, platform::disk::IdentifyWithSerial(field.toStdString())));
  const QString id = machineid::Make();
  QCOMPARE(id, Md5(source));
  QVERIFY(machineid::IsValid(id));
  QCOMPARE(machineid::Make(), id);  // the same disk gives the same id at every start
}

// A disk whose serial field is all zero, or no disk: the MD5 of a braced random UUID.
void TestMachineId::withoutSerialARandomUuid() {
  QVERIFY(platform::disk::SetEmulatedIdentify(
      0, platform::disk::IdentifyWithSerial(std::string(20, '\0'))));
  const QString a = machineid::Make(), b = machineid::Make();
  const QRegularExpression hex("^[0-9a-f]{32}$");
  QVERIFY(hex.match(a).hasMatch());
  QVERIFY(hex.match(b).hasMatch());
  QVERIFY(a != b);
}

void TestMachineId::serialBufferTooSmall() {
  QVERIFY(platform::disk::SetEmulatedIdentify(0, platform::disk::IdentifyWithSerial("SERIAL")));
  char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  QCOMPARE(GetHardDiskSerial(small, sizeof small), 0);
  QCOMPARE(small[0], 'x');
  char fits[7] = {};
  QCOMPARE(GetHardDiskSerial(fits, sizeof fits), 1);
  QCOMPARE(QByteArray(fits), QByteArray("SERIAL"));
}

QTEST_MAIN(TestMachineId)
#include "tst_machine_id.moc"
