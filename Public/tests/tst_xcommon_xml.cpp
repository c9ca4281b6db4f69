// The XML list readers of the common library.
#include <QtTest>
#include <memory>

#include "xcommon.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {

// A record as "field=value" pairs of its non-empty fields, in field order.
QString dump(std::initializer_list<std::pair<const char*, QString>> fields) {
  // Leaving out empty fields keeps expected rows short, and a field set by mistake adds a pair and
  // fails the comparison. A record with no field set gives an empty string.
  QStringList parts;
  for (const auto& f : fields)
    if (!f.second.isEmpty()) parts << QString(f.first) + "=" + f.second;
  return parts.join(";");
}

// Each overload names the fields of one record type. A field left out here would go unchecked in
// the row tests, so a new member of the record needs a pair as well.
QString dump(const t_ie_settings& r) {
  return dump({{"id", r.id},
               {"key", r.key},
               {"subkey", r.subkey},
               {"method", r.method},
               {"item", r.item},
               {"type", r.type},
               {"itemValue", r.itemValue},
               {"desc", r.desc}});
}
// The key is spelled protocal like the member, and the expected rows use the same spelling.
QString dump(const t_trust_site& r) {
  return dump(
      {{"id", r.id}, {"desc", r.desc}, {"url", r.url}, {"type", r.type}, {"protocal", r.protocal}});
}
QString dump(const t_driver_info& r) {
  return dump({{"desc", r.desc},
               {"vidpid", r.vidpid},
               {"setupExe", r.setupExe},
               {"uninstallKey", r.uninstallKey},
               {"processName", r.processName},
               {"cspName", r.cspName},
               {"InstallPath", r.InstallPath},
               {"version", r.version},
               {"quiteCmd", r.quiteCmd},
               {"skfpathx86", r.skfpathx86},
               {"skfpathx64", r.skfpathx64}});
}
QString dump(const t_msg_info& r) {
  return dump({{"id", r.id},
               {"type", r.type},
               {"title", r.title},
               {"validStartDate", r.validStartDate},
               {"validEndDate", r.validEndDate},
               {"url", r.url},
               {"extension", r.extension},
               {"content", r.content},
               {"reserved", r.reserved},
               {"readTime", r.readTime}});
}

template <typename Record>
QStringList dumpAll(const QVector<Record>& list) {
  // Picks the dump() overload by record type. A new type needs its overload declared above this
  // template.
  QStringList out;
  for (const Record& r : list) out << dump(r);
  return out;
}

// Runs one reader on `path` (the message reader reads its fixed file) over a list that holds a
// stale record, so that a reader which does not empty it shows.
bool runReader(const QString& reader, const QString& path, QStringList* records) {
  bool ok = false;
  // Any name other than "ie", "site" or "driver" falls through to the message reader, which
  // ignores the path.
  if (reader == "ie") {
    // The list starts with one record marked stale. If the reader appends or returns early without
    // clearing, "id=stale" turns up in the dump.
    QVector<t_ie_settings> list(1);
    list[0].id = "stale";
    ok = XCommon::ParseIESettingXml(path, list);
    *records = dumpAll(list);
  } else if (reader == "site") {
    QVector<t_trust_site> list(1);
    list[0].id = "stale";
    ok = XCommon::ParseTrustSiteXml(path, list);
    *records = dumpAll(list);
  } else if (reader == "driver") {
    QVector<t_driver_info> list(1);
    // A driver record has no id, so the mark goes into desc.
    list[0].desc = "stale";
    ok = XCommon::ParseDriversXml(path, list);
    *records = dumpAll(list);
  } else {
    QVector<t_msg_info> list(1);
    list[0].id = "stale";
    ok = XCommon::ReadMsgInfoListXml(list);
    *records = dumpAll(list);
  }
  // Success and records travel separately, so a failing reader is also checked for the list it
  // leaves behind.
  return ok;
}

QByteArray doc(const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>" + body + "</root>\n";
}

// A driver list whose deepest element (the driver's field) stands `depth` levels deep.
QByteArray nestedDriver(int depth) {
  // Three levels are fixed: the root, the driver and its field. A depth of 256 therefore takes 253
  // nested g elements. The depth must be at least 3, since a smaller one would make the repeat
  // count negative.
  return "<root>" + QByteArray("<g>").repeated(depth - 3) +
         "<driver><i name=\"desc\" value=\"deep\"/></driver>" +
         QByteArray("</g>").repeated(depth - 3) + "</root>";
}

// A driver list padded with a comment to exactly `size` bytes.
QByteArray driverListOfSize(int size) {
  // Head and tail take 55 and 10 bytes, so 4 MiB (4194304 bytes) needs 4194239 bytes of filler.
  // The filler is a plain letter because a double hyphen is not allowed inside an XML comment.
  const QByteArray head = "<root><driver><i name=\"desc\" value=\"big\"/></driver><!--";
  const QByteArray tail = "--></root>";
  return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

}  // namespace

// The row test is driven by a table: readers_data() gives a reader, a document and the expected
// outcome, and readers() writes the document, calls runReader() and compares the dumped records.
// The other two tests cover opening a file and the lists shipped with the product. Each row gets a
// fresh fixture, so no row may count on a file written by another.
class TestXCommonXml : public QObject {
  Q_OBJECT

 private slots:
  void init() { f_ = std::make_unique<Fixture>(); }
  void cleanup() { f_.reset(); }

  void readers_data();
  void readers();
  void openXmlFile();
  void shippedListsParse();

 private:
  std::unique_ptr<Fixture> f_;
};

void TestXCommonXml::readers_data() {
  QTest::addColumn<QString>("reader");
  QTest::addColumn<QByteArray>("xml");  // null: no file
  QTest::addColumn<bool>("ok");
  // One dump string per record. On failure the list is empty, because the stale record must be
  // gone as well.
  QTest::addColumn<QStringList>("records");

  // The at-sign in desc stays, so the replacement belongs to vidpid alone. The expected text
  // begins with desc although the document gives vidpid first, because dump() follows its own
  // field order.
  QTest::newRow("driver: every at-sign of vidpid becomes an ampersand")
      << "driver"
      << doc("<driver><i name=\"vidpid\" value=\"VID_FA01@PID_1001@MI_00\"/>"
             "<i name=\"desc\" value=\"a@b\"/></driver>")
      << true << QStringList{"desc=a@b;vidpid=VID_FA01&PID_1001&MI_00"};
  // Five things must be passed over: a name in the wrong case, an unknown name, a missing name, a
  // missing value, and text or comments between elements. The version after them must still be
  // read.
  QTest::newRow("driver: names match exactly, unknown and missing names set nothing")
      << "driver"
      << doc("<driver><i name=\"Desc\" value=\"x\"/><i name=\"status\" value=\"3\"/>"
             "<i value=\"noname\"/><i name=\"setupExe\"/>text<!-- c -->"
             "<i name=\"version\" value=\"1.0\"/></driver>")
      << true << QStringList{"version=1.0"};
  // List elements are found at any depth and keep the order in which they open, so the deeply
  // nested one comes first.
  QTest::newRow("driver: nested list elements in document order")
      << "driver"
      << doc("<group><sub><driver><i name=\"desc\" value=\"deep\"/></driver></sub></group>"
             "<driver><i name=\"desc\" value=\"flat\"/></driver>"
             "<group><driver><i name=\"desc\" value=\"middle\"/></driver></group>")
      << true << QStringList{"desc=deep", "desc=flat", "desc=middle"};
  QTest::newRow("driver: a field named twice keeps the last value")
      << "driver"
      << doc("<driver><i name=\"cspName\" value=\"first\"/><i name=\"cspName\" value=\"last\"/>"
             "</driver>")
      << true << QStringList{"cspName=last"};
  // The fields use the tag a where other rows use i. The reader goes by the name and value
  // attributes, not by the tag.
  QTest::newRow("driver: all fields")
      << "driver"
      << doc("<driver><a name=\"desc\" value=\"1\"/><a name=\"vidpid\" value=\"2\"/>"
             "<a name=\"setupExe\" value=\"3\"/><a name=\"uninstallKey\" value=\"4\"/>"
             "<a name=\"processName\" value=\"5\"/><a name=\"cspName\" value=\"6\"/>"
             "<a name=\"InstallPath\" value=\"7\"/><a name=\"version\" value=\"8\"/>"
             "<a name=\"quiteCmd\" value=\"9\"/><a name=\"skfpathx86\" value=\"10\"/>"
             "<a name=\"skfpathx64\" value=\"11\"/></driver>")
      << true
      << QStringList{
             "desc=1;vidpid=2;setupExe=3;uninstallKey=4;processName=5;cspName=6;"
             "InstallPath=7;version=8;quiteCmd=9;skfpathx86=10;skfpathx64=11"};
  QTest::newRow("driver: malformed XML empties the list")
      << "driver" << QByteArray("<root><driver><i name=\"desc\" value=\"x\"/></root>") << false
      << QStringList{};
  // A null array makes readers() skip writing the file.
  QTest::newRow("driver: missing file empties the list")
      << "driver" << QByteArray() << false << QStringList{};
  // Lists a user can edit are bounded as every document from outside: 256 levels and 4 MiB.
  QTest::newRow("driver: nested 256 deep")
      << "driver" << nestedDriver(256) << true << QStringList{"desc=deep"};
  // One level past the limit refuses the whole document, where the row above still passes: 256 is
  // allowed and 257 is not.
  QTest::newRow("driver: nested 257 deep")
      << "driver" << nestedDriver(257) << false << QStringList{};
  // Far beyond the limit, the refusal has to be an ordinary false. A crash here would end the
  // whole test run.
  QTest::newRow("driver: nested 40000 deep")
      << "driver" << nestedDriver(40000) << false << QStringList{};
  QTest::newRow("driver: 4 MiB") << "driver" << driverListOfSize(4 * 1024 * 1024) << true
                                 << QStringList{"desc=big"};
  // The size limit is inclusive too: 4194304 bytes are read and 4194305 are refused.
  QTest::newRow("driver: 4 MiB and a byte")
      << "driver" << driverListOfSize(4 * 1024 * 1024 + 1) << false << QStringList{};
  // A well-formed document without driver elements is a success with an empty list, unlike the
  // failures above.
  QTest::newRow("driver: no list elements")
      << "driver" << doc("<option/>") << true << QStringList{};

  // The empty element still counts as a record, which is why the expected list starts with an
  // empty string.
  QTest::newRow("ie: an option without children is an empty record")
      << "ie" << doc("<option/><option><i name=\"item\" value=\"1001\"/></option>") << true
      << QStringList{"", "item=1001"};
  QTest::newRow("ie: all fields")
      << "ie"
      << doc("<option><a name=\"id\" value=\"1\"/><a name=\"key\" value=\"HKEY_CURRENT_USER\"/>"
             "<a name=\"subkey\" value=\"S\\Z\"/><a name=\"method\" value=\"set\"/>"
             "<a name=\"item\" value=\"1200\"/><a name=\"type\" value=\"REG_DWORD\"/>"
             "<a name=\"itemValue\" value=\"0\"/><a name=\"desc\" value=\"运行控件\"/>"
             "</option>")
      << true
      << QStringList{
             "id=1;key=HKEY_CURRENT_USER;subkey=S\\Z;method=set;item=1200;"
             "type=REG_DWORD;itemValue=0;desc=运行控件"};
  // The value is stored as GB2312 bytes. Reading them as UTF-8 would garble the text, so the
  // reader must follow the declaration.
  QTest::newRow("ie: the encoding of the declaration is honoured")
      << "ie"
      << QByteArray(
             "<?xml version=\"1.0\" encoding=\"GB2312\"?><root><option>"
             "<i name=\"desc\" value=\"") +
             xcommon_test::toGb2312("可信站点") + "\"/></option></root>"
      << true << QStringList{"desc=可信站点"};

  // The first site uses the usual spelling, and its value is dropped without failing the document.
  // The second uses the spelling the reader knows.
  QTest::newRow("site: only protocal sets the protocol")
      << "site"
      << doc("<site><i name=\"protocol\" value=\"http\"/><i name=\"url\" value=\"10.0.0.1\"/>"
             "</site><site><i name=\"protocal\" value=\"https\"/><i name=\"type\" value=\"ip\"/>"
             "<i name=\"id\" value=\"2\"/><i name=\"desc\" value=\"d\"/></site>")
      << true << QStringList{"url=10.0.0.1", "id=2;desc=d;type=ip;protocal=https"};
  QTest::newRow("site: malformed XML empties the list")
      << "site" << QByteArray("<root><site></root>") << false << QStringList{};

  // The document does give reserved a value, and its absence from the expected text shows that the
  // reader passes it by.
  QTest::newRow("msg: every field but reserved")
      << "msg"
      << doc("<message><a name=\"id\" value=\"7\"/><a name=\"type\" value=\"1\"/>"
             "<a name=\"title\" value=\"通知\"/><a name=\"validStartDate\" value=\"2024-01-01\"/>"
             "<a name=\"validEndDate\" value=\"2024-12-31\"/><a name=\"url\" value=\"http://x\"/>"
             "<a name=\"extension\" value=\"e\"/><a name=\"content\" value=\"c\"/>"
             "<a name=\"reserved\" value=\"r\"/><a name=\"readTime\" value=\"t\"/></message>")
      << true
      << QStringList{
             "id=7;type=1;title=通知;validStartDate=2024-01-01;validEndDate=2024-12-31;"
             "url=http://x;extension=e;content=c;readTime=t"};
  // The message file has one fixed place, so this row needs the file of the row before it to be
  // gone by now.
  QTest::newRow("msg: missing file") << "msg" << QByteArray() << false << QStringList{};
}

void TestXCommonXml::readers() {
  QFETCH(QString, reader);
  QFETCH(QByteArray, xml);
  QFETCH(bool, ok);
  QFETCH(QStringList, records);

  const QString native =
      reader == "msg" ? Fixture::appDir() + "/message/msgList.xml" : f_->scratch("list.xml");
  // The test is for null and not for empty, so an empty document would still be written as an
  // empty file.
  if (!xml.isNull()) Fixture::writeFile(native, xml);
  // Callers hand in Windows-style paths built on the program folder; the scratch file is named
  // by its native path, which stands as it is.
  QStringList got;
  // The result is compared first, and a mismatch ends the row before the records are looked at.
  QCOMPARE(runReader(reader, native, &got), ok);
  QCOMPARE(got, records);
}

void TestXCommonXml::openXmlFile() {
  QDomDocument d;
  // An empty path and a missing file both give false, and the document is not examined after
  // either.
  QVERIFY(!XCommon::OpenXmlFile(QString(), d));
  QVERIFY(!XCommon::OpenXmlFile(f_->scratch("none.xml"), d));
  // Program-folder form with backslashes.
  Fixture::writeFile(Fixture::appDir() + "/config/x.xml", doc("<a/>"));
  QVERIFY(XCommon::OpenXmlFile(XCommon::GetAppDirPath() + "config\\x.xml", d));
  // Checking the root tag shows that the document was really filled and not just reported as
  // opened.
  QCOMPARE(d.documentElement().tagName(), QString("root"));
}

void TestXCommonXml::shippedListsParse() {
  const QString dir = QStringLiteral(VELMORA_SOURCE_DIR "/package/config/");
  QVector<t_driver_info> drivers;
  QVERIFY(XCommon::ParseDriversXml(dir + "driverCfg.xml", drivers));
  // The count is fixed because the comparison of the two entries below indexes both of them. A
  // driver added to the shipped list needs this test changed.
  QCOMPARE(drivers.size(), 2);
  for (const t_driver_info& d : drivers) {
    // The token watcher lower-cases an arriving device's text and compares it exactly, so an
    // entry in capitals would never be recognised.
    QVERIFY2(QRegularExpression("^vid_[0-9a-f]{4}&pid_[0-9a-f]{4}$").match(d.vidpid).hasMatch(),
             qPrintable(d.vidpid));
    // processName is left out of this list, so a shipped driver may have none. The vidpid has its
    // stricter check above.
    for (const QString& field : {d.desc, d.setupExe, d.uninstallKey, d.cspName, d.InstallPath,
                                 d.version, d.quiteCmd, d.skfpathx86, d.skfpathx64})
      QVERIFY2(!field.isEmpty(), qPrintable(dump(d)));
  }
  // Two entries with the same identifier could not be told apart by an arriving device.
  QVERIFY(drivers[0].vidpid != drivers[1].vidpid);

  QVector<t_ie_settings> settings;
  QVERIFY(XCommon::ParseIESettingXml(dir + "iesettings.xml", settings));
  // An empty list would let the loop below pass without checking anything. The trusted sites have
  // the same guard.
  QVERIFY(!settings.isEmpty());
  for (const t_ie_settings& s : settings) {
    // In the Windows registry 1 is REG_SZ and 4 is REG_DWORD, so a shipped setting must be a
    // string or a 32-bit number.
    QVERIFY2(XCommon::GetRegValueType(s.type) == 1 || XCommon::GetRegValueType(s.type) == 4,
             qPrintable(dump(s)));
    // The root key must be one of these three names in full. A short form such as HKCU would fail.
    QVERIFY2(QStringList({"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER"})
                 .contains(s.key),
             qPrintable(dump(s)));
  }

  QVector<t_trust_site> sites;
  QVERIFY(XCommon::ParseTrustSiteXml(dir + "trustsites.xml", sites));
  QVERIFY(!sites.isEmpty());
  for (const t_trust_site& s : sites)
    QVERIFY2((s.type == "ip" || s.type == "domain") && !s.protocal.isEmpty(), qPrintable(dump(s)));

  // The message reader takes no path, so the shipped file is copied to the place it reads from.
  Fixture::writeFile(
      Fixture::appDir() + "/message/msgList.xml",
      Fixture::readFile(QStringLiteral(VELMORA_SOURCE_DIR "/package/message/msgList.xml")));
  QVector<t_msg_info> msgs;
  QVERIFY(XCommon::ReadMsgInfoListXml(msgs));
  // The shipped list holds no message. Success with an empty list means it was read, since a
  // missing file would give false.
  QVERIFY(msgs.isEmpty());
}

QTEST_GUILESS_MAIN(TestXCommonXml)
#include "tst_xcommon_xml.moc"
