// The grouping of a certificate list into the certificate page's tokens. A record is written as
// "kind holder serial [name [csp]]" and a token as "name s<i> e<j> u<k>" with the positions of
// its records, a missing half left out.
#include <QtTest>

#include "certdlg/cert_grouping.h"

namespace {

// Fields are read with value(), which yields an empty string past the end, so a record may stop
// after the serial. A "-" stands for an empty serial or name, because an empty field could not be
// seen between blanks. The CSP falls back to "CSP A", which holds a blank itself and so cannot be
// written in a record; rows that name a CSP use forms such as "CSPA".
QVector<t_cert_info> Records(const QStringList& lines) {
  QVector<t_cert_info> list;
  for (const QString& line : lines) {
    const QStringList f = line.split(' ');
    t_cert_info info;
    info.kind = f.value(0).toInt();
    info.subjectCN = f.value(1);
    info.devSerial = f.value(2) == "-" ? QString() : f.value(2);
    info.keyName = f.value(3) == "-" ? QString() : f.value(3);
    info.cspName = f.value(4, "CSP A");
    list.append(info);
  }
  return list;
}

// A position of zero or more is an index into the input list, and a negative one means that the
// half is missing. Index 0 is therefore a real record, and the tests must be >= 0 and not > 0.
QStringList Describe(const QVector<t_key_info>& tokens) {
  QStringList out;
  for (const t_key_info& t : tokens) {
    QString line = t.keyName;
    if (t.signCert >= 0) line += " s" + QString::number(t.signCert);
    if (t.encCert >= 0) line += " e" + QString::number(t.encCert);
    if (t.unknownCert >= 0) line += " u" + QString::number(t.unknownCert);
    out << line;
  }
  return out;
}

}  // namespace

class CertGroupingTest : public QObject {
  Q_OBJECT

 private slots:
  void groups_data();
  void groups();
  void tokenKeepsTheSerialAndCspOfItsFirstRecord();
};

void CertGroupingTest::groups_data() {
  QTest::addColumn<QStringList>("records");
  QTest::addColumn<QStringList>("tokens");

  QTest::newRow("one token, RSA signing and encryption pair")
      << QStringList{"0 Li 123 X", "1 Li 123 X"} << QStringList{"X[123] s0 e1"};
  // Without a name the entry is called CA证书 plus the serial, and the second such token under one
  // CSP also gets "(2)".
  QTest::newRow("two nameless tokens of one holder")
      << QStringList{"0 Li 111 -", "1 Li 111 -", "0 Li 222 -", "1 Li 222 -"}
      << QStringList{"CA证书[111] s0 e1", "CA证书[222](2) s2 e3"};
  QTest::newRow("two named tokens of one holder")
      << QStringList{"2 Li 111 X", "3 Li 111 X", "2 Li 222 X", "3 Li 222 X"}
      << QStringList{"X[111] s0 e1", "X[222] s2 e3"};
  QTest::newRow("three nameless tokens number from the second")
      << QStringList{"0 A 111 -", "0 B 222 -", "0 C 333 -"}
      << QStringList{"CA证书[111] s0", "CA证书[222](2) s1", "CA证书[333](3) s2"};
  QTest::newRow("RSA and SM2 pairs of one holder are two entries")
      << QStringList{"0 Li 123 X", "1 Li 123 X", "2 Li 123 X", "3 Li 123 X"}
      << QStringList{"X[123] s0 e1", "X[123] s2 e3"};
  // Record 1 is an SM2 signing certificate and opens its own entry. Record 2 (kind 3) belongs to
  // it, and record 3 (kind 1) goes back to the RSA entry of record 0, so the partner need not be
  // the neighbour in the list.
  QTest::newRow("interleaved RSA and SM2 halves each find their own partner")
      << QStringList{"0 Li 123 X", "2 Li 123 X", "3 Li 123 X", "1 Li 123 X"}
      << QStringList{"X[123] s0 e3", "X[123] s1 e2"};
  // Record 2 finds the encryption half of the first entry taken by record 1, so it stands alone as
  // e2 and s0 e1 stays whole.
  QTest::newRow("a second encryption certificate opens an entry, not overwrites")
      << QStringList{"0 Li 123 X", "1 Li 123 X", "1 Li 123 X"}
      << QStringList{"X[123] s0 e1", "X[123] e2"};
  QTest::newRow("two containers of one token share a name")
      << QStringList{"0 Li 123 X", "1 Li 123 X", "0 Wang 123 X", "1 Wang 123 X"}
      << QStringList{"X[123] s0 e1", "X[123] s2 e3"};
  // Records 1 and 3 share kind -1, holder and serial and still stay apart, while the RSA pair
  // closes around them as s0 e2.
  QTest::newRow("an unparsable certificate has its own entry and joins nothing")
      << QStringList{"0 Li 123 X", "-1 Li 123 X", "1 Li 123 X", "-1 Li 123 X"}
      << QStringList{"X[123] s0 e2", "X[123] u1", "X[123] u3"};
  QTest::newRow("encryption before signing")
      << QStringList{"3 Li 123 X", "2 Li 123 X"} << QStringList{"X[123] s1 e0"};
  QTest::newRow("no serial, no bracket")
      << QStringList{"0 Li - X", "1 Li - X"} << QStringList{"X s0 e1"};
  QTest::newRow("same holder and serial under two CSPs")
      << QStringList{"0 Li 123 X CSPA", "1 Li 123 X CSPB"} << QStringList{"X[123] s0", "X[123] e1"};
  QTest::newRow("only one half") << QStringList{"1 Li 123 X"} << QStringList{"X[123] e0"};
  QTest::newRow("empty list") << QStringList{} << QStringList{};
}

void CertGroupingTest::groups() {
  QFETCH(QStringList, records);
  QFETCH(QStringList, tokens);
  // The comparison covers the order too: tokens are expected in the order of their first records.
  QCOMPARE(Describe(cert_grouping::Group(Records(records))), tokens);
}

// The number is counted per CSP. Serial 222 is the first under CSPB, so its index is 0 and its
// name has no suffix; 333 is the second under CSPA, after 111, so its index is 1 and it gets
// "(2)", although it is the third token in the list.
void CertGroupingTest::tokenKeepsTheSerialAndCspOfItsFirstRecord() {
  const auto tokens =
      cert_grouping::Group(Records({"0 A 111 - CSPA", "0 B 222 - CSPB", "0 C 333 - CSPA"}));
  QCOMPARE(tokens.size(), 3);
  QCOMPARE(tokens[1].cspName, QString("CSPB"));
  QCOMPARE(tokens[1].sameCspIndex, 0);
  QCOMPARE(tokens[1].keyName, QString("CA证书[222]"));
  QCOMPARE(tokens[2].sameCspIndex, 1);
  QCOMPARE(tokens[2].devSerial, QString("333"));
  QCOMPARE(tokens[2].keyName, QString("CA证书[333](2)"));
}

QTEST_MAIN(CertGroupingTest)
#include "tst_cert_grouping.moc"
