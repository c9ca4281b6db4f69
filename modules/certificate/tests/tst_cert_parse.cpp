// Parsing certificates into t_cert_info, against certificates that the test makes with openssl and
// the fields that openssl reads from them, the names rendered the way CryptoAPI renders X.500
// names. Local times are those of a pinned time zone.
#include <QtTest>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "cert_operator.h"
#include "platform/testing/temp_machine.h"

namespace {

QString quoted(const QString& s) { return "'" + s + "'"; }

QByteArray shell(const QString& command) {
  int status = -1;
  std::string out = platform::testing::runCommand(command.toStdString() + " 2>&1", &status);
  if (status != 0) qWarning().noquote() << command << "\n" << QString::fromStdString(out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return QByteArray::fromStdString(out);
}

// One certificate to make.
struct Fixture {
  const char* tag;
  const char* key;       // "rsa" or "sm2"
  const char* issuer;    // "rsa" or "sm2": the test CA that signs it
  const char* subject;   // openssl -subj (with multi-valued RDNs)
  const char* keyUsage;  // empty: no key-usage extension
  const char* serial;
  int days;
  bool big;  // a comment extension that takes it past 3000 bytes
  int kind;
};

const Fixture kFixtures[] = {
    {"rsa signing", "rsa", "rsa", "/C=CN/ST=Guangdong/L=Shenzhen/O=Acme/OU=Dept/CN=test user",
     "digitalSignature,nonRepudiation", "0x010203", 30, false, 0},
    {"rsa encryption, 20-byte serial", "rsa", "rsa", "/C=CN/O=Acme/CN=enc user",
     "keyEncipherment,dataEncipherment", "0x7F0102030405060708090A0B0C0D0E0F10111213", 30, false,
     1},
    {"sm2 signing, serial with its sign byte", "sm2", "sm2",
     "/C=CN/ST=Beijing/L=Haidian/O=Org/CN=sm2 signer", "digitalSignature",
     "0x80112233445566778899AABBCCDDEEFF001122", 30, false, 2},
    {"sm2 encryption, valid past 2049", "sm2", "sm2", "/CN=sm2 enc/O=Last O", "keyEncipherment",
     "0x05", 15000, false, 3},
    {"rsa key under an sm2 issuer", "rsa", "sm2", "/CN=mixed", "digitalSignature", "0x06", 30,
     false, 2},
    {"without key usage", "rsa", "rsa", "/ST=Zhejiang/CN=no usage", "", "0x07", 30, false, -1},
    {"neither signing nor encipherment", "rsa", "rsa", "/CN=agreement", "keyCertSign,cRLSign",
     "0x08", 30, false, -1},
    {"quoted values", "rsa", "rsa", "/C=CN/O=A\\, B/OU=R&D \"Lab\"/L=semi;colon/ST=a=b/CN=#hash",
     "digitalSignature", "0x09", 30, false, 0},
    {"multi-valued, DC and e-mail", "rsa", "rsa",
     "/DC=com/DC=example/CN=John+OU=Dev/emailAddress=john@example.com/title=Dr/GN=John/"
     "initials=J/serialNumber=SN123/street=1 Main St/OU=BOSS=X",
     "digitalSignature", "0x0A", 30, false, 0},
    {"longer than 3000 bytes", "rsa", "rsa", "/CN=big", "digitalSignature", "0x0B", 30, true, 0},
};

// ---- What openssl reads, in CryptoAPI's form ----

struct Attribute {
  QString key, value;
};
using Rdn = QVector<Attribute>;

// Splits at `separator` where it is not escaped with a backslash.
QStringList splitUnescaped(const QString& text, const QString& separator) {
  QStringList parts;
  QString current;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      current += text[i];
      current += text[++i];
    } else if (text.midRef(i, separator.size()) == separator) {
      parts << current;
      current.clear();
      i += separator.size() - 1;
    } else {
      current += text[i];
    }
  }
  parts << current;
  return parts;
}

QString unescape(const QString& value) {
  QString out;
  for (int i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// openssl's "-nameopt utf8,sep_comma_plus_space,sname,esc_2253" text of a name, as RDNs.
QVector<Rdn> parseOpensslName(const QString& text) {
  static const QMap<QString, QString> kKeys = {{"ST", "S"},
                                               {"emailAddress", "E"},
                                               {"street", "STREET"},
                                               {"title", "T"},
                                               {"GN", "G"},
                                               {"initials", "I"},
                                               {"serialNumber", "SERIALNUMBER"}};
  QVector<Rdn> rdns;
  for (const QString& rdnText : splitUnescaped(text, ", ")) {
    Rdn rdn;
    for (const QString& attribute : splitUnescaped(rdnText, " + ")) {
      const int eq = attribute.indexOf('=');
      const QString key = attribute.left(eq);
      rdn.push_back({kKeys.value(key, key), unescape(attribute.mid(eq + 1))});
    }
    rdns.push_back(rdn);
  }
  return rdns;
}

// CryptoAPI's quoting of a value: in double quotes (its own doubled) when it is empty, has white
// space at either end, or holds , + = " < > # ; or a line break.
QString cryptoApiValue(const QString& value) {
  bool quote = value.isEmpty() || value.front().isSpace() || value.back().isSpace();
  for (QChar c : QStringLiteral(",+=\"<>#;\n"))
    if (value.contains(c)) quote = true;
  return quote ? "\"" + QString(value).replace("\"", "\"\"") + "\"" : value;
}

QString cryptoApiName(const QVector<Rdn>& rdns) {
  QStringList parts;
  for (const Rdn& rdn : rdns) {
    QStringList attributes;
    for (const Attribute& a : rdn) attributes << a.key + "=" + cryptoApiValue(a.value);
    parts << attributes.join(" + ");
  }
  return parts.join(", ");
}

QString firstValue(const QVector<Rdn>& rdns, const QString& key) {
  for (const Rdn& rdn : rdns)
    for (const Attribute& a : rdn)
      if (a.key == key) return a.value;
  return QString();
}

// "Dec 16 10:31:58 2026 GMT" in local time.
QDateTime opensslTime(const QString& text) {
  QDateTime utc = QLocale::c().toDateTime(text.simplified().remove(" GMT"), "MMM d hh:mm:ss yyyy");
  utc.setTimeSpec(Qt::UTC);
  return utc.toLocalTime();
}

struct OpensslView {
  QVector<Rdn> subject, issuer;
  QString serial;
  QDateTime notBefore, notAfter;
};

OpensslView opensslView(const QString& pem) {
  OpensslView v;
  const QStringList lines =
      QString::fromUtf8(shell("openssl x509 -in " + quoted(pem) +
                              " -noout -subject -issuer -serial -dates -nameopt "
                              "utf8,sep_comma_plus_space,sname,esc_2253"))
          .split('\n');
  for (const QString& line : lines) {
    const QString value = line.mid(line.indexOf('=') + 1);
    if (line.startsWith("subject=")) v.subject = parseOpensslName(value);
    if (line.startsWith("issuer=")) v.issuer = parseOpensslName(value);
    if (line.startsWith("serial=")) v.serial = value.toLower();
    if (line.startsWith("notBefore=")) v.notBefore = opensslTime(value);
    if (line.startsWith("notAfter=")) v.notAfter = opensslTime(value);
  }
  // openssl prints the number; the certificate holds a leading 00 before a high first bit.
  if (!v.serial.isEmpty() && v.serial[0] >= '8') v.serial.prepend("00");
  return v;
}

}  // namespace

class TestCertParse : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase() { machine_.reset(); }

  void fieldsAreWhatOpensslReads_data();
  void fieldsAreWhatOpensslReads();
  void namesAreReadByAttributeType_data();
  void namesAreReadByAttributeType();
  void datesAreInTheLocalTimeZone();
  void whatIsNoCertificateFillsNothing_data();
  void whatIsNoCertificateFillsNothing();

 private:
  QString dir_;
  std::unique_ptr<platform::testing::TempMachine> machine_;
  QString pem(const char* tag) const {
    return dir_ + "/" + QString(tag).replace(' ', '_') + ".pem";
  }
  QString base64(const char* tag, bool lines = false) const {
    return QString::fromLatin1(shell("openssl x509 -in " + quoted(pem(tag)) +
                                     " -outform DER | openssl base64" + (lines ? "" : " -A")));
  }
};

void TestCertParse::initTestCase() {
  // Local times are those of UTC+8 all year round.
  qputenv("TZ", "Asia/Shanghai");
  tzset();
  machine_ = std::make_unique<platform::testing::TempMachine>();
  dir_ = QString::fromStdString(machine_->scratch());
  auto newKey = [](const QString& file, bool sm2) {
    shell("openssl genpkey -out " + quoted(file) +
          (sm2 ? " -algorithm EC -pkeyopt ec_paramgen_curve:SM2"
               : " -algorithm RSA -pkeyopt rsa_keygen_bits:2048"));
  };
  newKey(dir_ + "/rsa-ca.key", false);
  newKey(dir_ + "/sm2-ca.key", true);
  shell("openssl req -x509 -key " + quoted(dir_ + "/rsa-ca.key") + " -sha256 -out " +
        quoted(dir_ + "/rsa-ca.pem") + " -days 30 -subj " +
        quoted("/O=Test Org/CN=Test CA\\, Unit"));
  shell("openssl req -x509 -key " + quoted(dir_ + "/sm2-ca.key") + " -sm3 -out " +
        quoted(dir_ + "/sm2-ca.pem") + " -days 30 -subj " + quoted("/CN=SM2 Root CA"));
  for (const Fixture& f : kFixtures) {
    const QString base = dir_ + "/" + QString(f.tag).replace(' ', '_');
    const bool sm2 = QByteArray(f.key) == "sm2";
    const bool sm2Issuer = QByteArray(f.issuer) == "sm2";
    newKey(base + ".key", sm2);
    shell("openssl req -new -multivalue-rdn -key " + quoted(base + ".key") +
          (sm2 ? " -sm3" : " -sha256") + " -out " + quoted(base + ".csr") + " -subj " +
          quoted(f.subject));
    QString extensions;
    if (*f.keyUsage) extensions += QString("keyUsage=critical,") + f.keyUsage + "\n";
    if (f.big) extensions += "nsComment=" + QString(3500, QChar('z')) + "\n";
    extensions += "subjectKeyIdentifier=hash\n";
    QFile ext(base + ".ext");
    QVERIFY(ext.open(QIODevice::WriteOnly));
    ext.write(extensions.toUtf8());
    ext.close();
    const QString ca = dir_ + "/" + f.issuer + "-ca";
    shell("openssl x509 -req -in " + quoted(base + ".csr") + " -CA " + quoted(ca + ".pem") +
          " -CAkey " + quoted(ca + ".key") + (sm2Issuer ? " -sm3" : " -sha256") + " -set_serial " +
          f.serial + " -days " + QString::number(f.days) + " -extfile " + quoted(base + ".ext") +
          " -out " + quoted(base + ".pem"));
    QVERIFY2(QFileInfo(base + ".pem").size() > 0, f.tag);
  }
}

void TestCertParse::fieldsAreWhatOpensslReads_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("base64");
  QTest::addColumn<int>("kind");
  for (const Fixture& f : kFixtures)
    QTest::newRow(f.tag) << pem(f.tag) << base64(f.tag, QByteArray(f.tag) == "rsa signing")
                         << f.kind;
}

void TestCertParse::fieldsAreWhatOpensslReads() {
  QFETCH(QString, file);
  QFETCH(QString, base64);
  QFETCH(int, kind);
  const OpensslView expected = opensslView(file);
  QVERIFY(!expected.subject.isEmpty());
  CCertOperator op;
  t_cert_info info;
  info.cspName = "kept";
  QVERIFY(op.ParseCert(base64, info));
  QCOMPARE(info.kind, kind);
  QCOMPARE(info.subjectDN, cryptoApiName(expected.subject).toUpper());
  QCOMPARE(info.issuerCN, firstValue(expected.issuer, "CN"));
  QCOMPARE(info.subjectCN, firstValue(expected.subject, "CN").toUpper());
  QCOMPARE(info.country, firstValue(expected.subject, "C").toUpper());
  QCOMPARE(info.organization, firstValue(expected.subject, "O").toUpper());
  QCOMPARE(info.orgUnit, firstValue(expected.subject, "OU").toUpper());
  QCOMPARE(info.region,
           (firstValue(expected.subject, "S") + firstValue(expected.subject, "L")).toUpper());
  QCOMPARE(info.serialHex, expected.serial);
  QCOMPARE(info.notBefore, expected.notBefore);
  QCOMPARE(info.notAfter, expected.notAfter);
  // What parsing does not fill stays as it was.
  QCOMPARE(info.cspName, QString("kept"));
  QVERIFY(info.certBase64.isEmpty() && info.reserved.isEmpty() && info.devSerial.isEmpty());
}

void TestCertParse::namesAreReadByAttributeType_data() {
  QTest::addColumn<QString>("tag");
  QTest::addColumn<QString>("subjectDN");
  QTest::addColumn<QStringList>("fields");  // subjectCN, country, organization, orgUnit, region
  QTest::addColumn<QString>("serialHex");
  QTest::newRow("the usual order")
      << "rsa signing"
      << "C=CN, S=GUANGDONG, L=SHENZHEN, O=ACME, OU=DEPT, CN=TEST USER"
      << QStringList{"TEST USER", "CN", "ACME", "DEPT", "GUANGDONGSHENZHEN"} << "010203";
  QTest::newRow("the organization last")
      << "sm2 encryption, valid past 2049"
      << "CN=SM2 ENC, O=LAST O" << QStringList{"SM2 ENC", "", "LAST O", "", ""} << "05";
  QTest::newRow("a province without a city")
      << "without key usage"
      << "S=ZHEJIANG, CN=NO USAGE" << QStringList{"NO USAGE", "", "", "", "ZHEJIANG"} << "07";
  QTest::newRow("quoted values whole")
      << "quoted values"
      << "C=CN, O=\"A, B\", OU=\"R&D \"\"LAB\"\"\", L=\"SEMI;COLON\", S=\"A=B\", CN=\"#HASH\""
      << QStringList{"#HASH", "CN", "A, B", "R&D \"LAB\"", "A=BSEMI;COLON"} << "09";
  // "C=" inside "DC=" is no country, "S=" inside a value no province.
  QTest::newRow("markers inside other attributes")
      << "multi-valued, DC and e-mail"
      << "DC=COM, DC=EXAMPLE, OU=DEV + CN=JOHN, E=JOHN@EXAMPLE.COM, T=DR, G=JOHN, I=J, "
         "SERIALNUMBER=SN123, STREET=1 MAIN ST, OU=\"BOSS=X\""
      << QStringList{"JOHN", "", "", "DEV", ""} << "0a";
  QTest::newRow("twenty serial bytes, none cut")
      << "rsa encryption, 20-byte serial"
      << "C=CN, O=ACME, CN=ENC USER" << QStringList{"ENC USER", "CN", "ACME", "", ""}
      << "7f0102030405060708090a0b0c0d0e0f10111213";
}

void TestCertParse::namesAreReadByAttributeType() {
  QFETCH(QString, tag);
  QFETCH(QString, subjectDN);
  QFETCH(QStringList, fields);
  QFETCH(QString, serialHex);
  CCertOperator op;
  t_cert_info info;
  QVERIFY(op.ParseCert(base64(tag.toUtf8().constData()), info));
  QCOMPARE(info.subjectDN, subjectDN);
  QCOMPARE(
      QStringList({info.subjectCN, info.country, info.organization, info.orgUnit, info.region}),
      fields);
  QCOMPARE(info.serialHex, serialHex);
  QCOMPARE(info.issuerCN,
           tag.startsWith("sm2") ? QString("SM2 Root CA") : QString("Test CA, Unit"));
}

void TestCertParse::datesAreInTheLocalTimeZone() {
  const OpensslView expected = opensslView(pem("rsa signing"));
  CCertOperator op;
  t_cert_info info;
  QVERIFY(op.ParseCert(base64("rsa signing"), info));
  QCOMPARE(info.notBefore.timeSpec(), Qt::LocalTime);
  // The clock of UTC+8, to the second.
  const QDateTime utc = expected.notBefore.toUTC();
  QCOMPARE(info.notBefore.toString("yyyy-MM-dd hh:mm:ss"),
           utc.addSecs(8 * 3600).toString("yyyy-MM-dd hh:mm:ss"));
  QCOMPARE(info.notBefore.toUTC().time().msec(), 0);
  QVERIFY(info.notAfter > info.notBefore);
}

void TestCertParse::whatIsNoCertificateFillsNothing_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("empty") << QString();
  QTest::newRow("not Base64 of anything") << "!!!! ????";
  QTest::newRow("Base64 of text") << QString::fromLatin1(QByteArray("hello, world").toBase64());
  QTest::newRow("a certificate cut short") << base64("rsa signing").left(400);
}

void TestCertParse::whatIsNoCertificateFillsNothing() {
  QFETCH(QString, text);
  CCertOperator op;
  t_cert_info info;
  QVERIFY(!op.ParseCert(text, info));
  QCOMPARE(info.kind, -1);
  QVERIFY(info.subjectDN.isEmpty() && info.issuerCN.isEmpty() && info.serialHex.isEmpty());
  QVERIFY(info.notBefore.isNull());
}

QTEST_GUILESS_MAIN(TestCertParse)
#include "tst_cert_parse.moc"
