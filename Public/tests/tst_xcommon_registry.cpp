// Registry access of the common library, on a registry of the test's own machine.
#include <QtTest>
#include <memory>

#include "platform/machine.h"
#include "platform/registry.h"
#include "xcommon.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;
namespace reg = platform::reg;

namespace {

const char kZoneMap[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
const char kZoneMapPath[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";

QString regFile(const QString& body) {
  return "Windows Registry Editor Version 5.00\r\n\r\n" + QString(body).replace("\n", "\r\n");
}

void setMachineBits(bool is64) {
  platform::machine::Facts facts = platform::machine::facts();
  facts.is64Bit = is64;
  QVERIFY(platform::machine::writeFacts(facts));
}

}  // namespace

class TestXCommonRegistry : public QObject {
  Q_OBJECT

 private slots:
  void init() { f_ = std::make_unique<Fixture>(); }
  void cleanup() { f_.reset(); }

  void rootAndTypeNames_data();
  void rootAndTypeNames();
  void writeAndReadByName_data();
  void writeAndReadByName();
  void openFailures();
  void valueSizeLimits_data();
  void valueSizeLimits();
  void findZoneRange_data();
  void findZoneRange();
  void findZoneDomain_data();
  void findZoneDomain();
  void uninstallEntries_data();
  void uninstallEntries();
  void machineFacts();

 private:
  void import(const QString& body) {
    QVERIFY2(xcommon_test::importRegFixture(*f_, regFile(body)), qPrintable(body));
  }
  std::unique_ptr<Fixture> f_;
};

void TestXCommonRegistry::rootAndTypeNames_data() {
  QTest::addColumn<QString>("rootName");
  QTest::addColumn<bool>("rootValid");
  QTest::addColumn<QString>("typeName");
  QTest::addColumn<uint>("type");

  QTest::newRow("machine, string") << "HKEY_LOCAL_MACHINE" << true << "REG_SZ" << 1u;
  QTest::newRow("classes, dword") << "HKEY_CLASSES_ROOT" << true << "REG_DWORD" << 4u;
  QTest::newRow("user, qword") << "HKEY_CURRENT_USER" << true << "REG_QWORD" << 11u;
  QTest::newRow("other case") << "hkey_local_machine" << false << "reg_sz" << 0xFFFFFFFFu;
  QTest::newRow("short root, trailing blank") << "HKLM" << false << "REG_SZ " << 0xFFFFFFFFu;
  QTest::newRow("users root, multi string")
      << "HKEY_USERS" << false << "REG_MULTI_SZ" << 0xFFFFFFFFu;
  QTest::newRow("empty names") << "" << false << "" << 0xFFFFFFFFu;
}

void TestXCommonRegistry::rootAndTypeNames() {
  QFETCH(QString, rootName);
  QFETCH(bool, rootValid);
  QFETCH(QString, typeName);
  QFETCH(uint, type);
  QCOMPARE(XCommon::GetRootKey(rootName).valid(), rootValid);
  QCOMPARE(XCommon::GetRegValueType(typeName), uint32_t(type));
}

void TestXCommonRegistry::writeAndReadByName_data() {
  QTest::addColumn<QString>("rootName");
  QTest::addColumn<QString>("typeName");
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("is64");

  QTest::newRow("user string, 64-bit") << "HKEY_CURRENT_USER"
                                       << "REG_SZ"
                                       << "证书助手" << true;
  QTest::newRow("user dword, 32-bit") << "HKEY_CURRENT_USER"
                                      << "REG_DWORD"
                                      << "4294967295" << false;
  QTest::newRow("machine string, 32-bit") << "HKEY_LOCAL_MACHINE"
                                          << "REG_SZ"
                                          << "C:\\a b\\c.dll" << false;
  QTest::newRow("machine dword, 64-bit") << "HKEY_LOCAL_MACHINE"
                                         << "REG_DWORD"
                                         << "67" << true;
  QTest::newRow("classes string, 64-bit") << "HKEY_CLASSES_ROOT"
                                          << "REG_SZ"
                                          << "" << true;
}

void TestXCommonRegistry::writeAndReadByName() {
  QFETCH(QString, rootName);
  QFETCH(QString, typeName);
  QFETCH(QString, value);
  QFETCH(bool, is64);

  setMachineBits(is64);
  const QString sub = "SOFTWARE\\VelmoraTest";
  import("[" + rootName + "\\" + sub + "]\n\"Other\"=\"kept\"\n");

  XRegKey key;
  QVERIFY(XCommon::OpenSubKeyWrite(XCommon::GetRootKey(rootName), sub, key));
  const uint32_t type = XCommon::GetRegValueType(typeName);
  if (type == 1) {
    QVERIFY(XCommon::SetRegStringValue(key, "Item", value));
  } else {
    QCOMPARE(type, 4u);
    QVERIFY(XCommon::SetRegDword(key, L"Item", value.toUInt()));
  }

  XRegKey readKey;
  QVERIFY(XCommon::OpenSubKeyRead(XCommon::GetRootKey(rootName), sub, readKey));
  if (type == 1) {
    QString got = "old";
    QVERIFY(XCommon::QueryRegString(readKey, L"Item", got));
    QCOMPARE(got, value);
  } else {
    uint32_t got = 0;
    QVERIFY(XCommon::QueryRegValue(readKey, L"Item", got));
    QCOMPARE(got, value.toUInt());
  }
  QString other;
  QVERIFY(XCommon::QueryRegStringValue(readKey, "Other", other));
  QCOMPARE(other, QString("kept"));

  // Stored with the type a Windows program would find, at the path as written: plain access
  // gets no WOW6432Node, whatever the machine's bitness.
  reg::Root root;
  QVERIFY(reg::parseRootName(rootName.toStdString(), &root));
  reg::Value stored;
  reg::Key raw;
  QCOMPARE(reg::openKey(root, sub.toStdString(), reg::Access::Read, &raw), 0L);
  QCOMPARE(reg::queryValue(raw, "Item", &stored), 0L);
  QCOMPARE(stored.type, type);
  QVERIFY(!reg::keyExists(root, "SOFTWARE\\WOW6432Node\\VelmoraTest"));
}

void TestXCommonRegistry::openFailures() {
  import("[HKEY_CURRENT_USER\\Software\\VelmoraTest]\n\"S\"=\"v\"\n");
  XRegKey key;
  QVERIFY(!XCommon::OpenSubKeyRead(XCommon::GetRootKey("HKLM"), "Software", key));
  QVERIFY(
      !XCommon::OpenSubKeyRead(XCommon::GetRootKey("HKEY_CURRENT_USER"), "Software\\Nope", key));
  QVERIFY(!key.valid());

  // A key opened for reading refuses writes and keeps its value.
  QVERIFY(XCommon::OpenSubKeyRead(XCommon::GetRootKey("HKEY_CURRENT_USER"), "Software\\VelmoraTest",
                                  key));
  QVERIFY(!XCommon::SetRegString(key, L"S", "changed"));
  QVERIFY(!XCommon::SetRegDword(key, L"D", 1));
  QString s;
  QVERIFY(XCommon::QueryRegString(key, L"S", s));
  QCOMPARE(s, QString("v"));

  // Without administrator rights the machine branch cannot be opened for writing.
  import("[HKEY_LOCAL_MACHINE\\SOFTWARE\\VelmoraTest]\n");
  platform::machine::Facts facts = platform::machine::facts();
  facts.elevated = false;
  QVERIFY(platform::machine::writeFacts(facts));
  QVERIFY(!XCommon::OpenSubKeyWrite(XCommon::GetRootKey("HKEY_LOCAL_MACHINE"),
                                    "SOFTWARE\\VelmoraTest", key));
  QVERIFY(XCommon::OpenSubKeyRead(XCommon::GetRootKey("HKEY_LOCAL_MACHINE"),
                                  "SOFTWARE\\VelmoraTest", key));
}

void TestXCommonRegistry::valueSizeLimits_data() {
  QTest::addColumn<QString>("regValue");  // the data part of a .reg value line
  QTest::addColumn<bool>("asDword");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("result");  // read text, or the DWORD in decimal

  QTest::newRow("511 units fit") << "\"" + QString(511, 'a') + "\"" << false << true
                                 << QString(511, 'a');
  QTest::newRow("512 units do not fit")
      << "\"" + QString(512, 'a') + "\"" << false << false << "old";
  QTest::newRow("600 units do not fit")
      << "\"" + QString(600, 'a') + "\"" << false << false << "old";
  QTest::newRow("expandable string as it stands")
      << "hex(2):25,00,41,00,25,00,00,00" << false << true << "%A%";
  QTest::newRow("dword as string fails") << "dword:00000005" << false << false << "old";
  QTest::newRow("dword") << "dword:ffffffff" << true << true << "4294967295";
  QTest::newRow("four binary bytes as dword") << "hex:01,02,00,00" << true << true << "513";
  QTest::newRow("eight binary bytes do not fit a dword")
      << "hex:01,00,00,00,00,00,00,00" << true << false << "7";
  QTest::newRow("string as dword fails") << "\"5\"" << true << false << "7";
}

void TestXCommonRegistry::valueSizeLimits() {
  QFETCH(QString, regValue);
  QFETCH(bool, asDword);
  QFETCH(bool, ok);
  QFETCH(QString, result);

  import("[HKEY_CURRENT_USER\\Software\\VelmoraTest]\n\"V\"=" + regValue + "\n");
  XRegKey key;
  QVERIFY(XCommon::OpenSubKeyRead(XCommon::GetRootKey("HKEY_CURRENT_USER"), "Software\\VelmoraTest",
                                  key));
  if (asDword) {
    uint32_t v = 7;
    QCOMPARE(XCommon::QueryRegValue(key, L"V", v), ok);
    QCOMPARE(QString::number(v), result);
  } else {
    QString v = "old";
    QCOMPARE(XCommon::QueryRegString(key, L"V", v), ok);
    QCOMPARE(v, result);
  }
}

void TestXCommonRegistry::findZoneRange_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("protocol");
  QTest::addColumn<bool>("found");
  QTest::addColumn<QString>("lastName");

  QTest::newRow("address and protocol trusted") << "10.0.0.1"
                                                << "ftp" << true << "Range3";
  QTest::newRow("protocol in another zone") << "10.0.0.1"
                                            << "http" << false << "Range5";
  QTest::newRow("protocol missing") << "10.0.0.1"
                                    << "https" << false << "Range5";
  QTest::newRow("unknown address") << "10.0.0.9"
                                   << "ftp" << false << "Range5";
  QTest::newRow("address compared exactly") << "10.0.0.1 "
                                            << "ftp" << false << "Range5";
}

void TestXCommonRegistry::findZoneRange() {
  QFETCH(QString, address);
  QFETCH(QString, protocol);
  QFETCH(bool, found);
  QFETCH(QString, lastName);

  const QString ranges = QString(kZoneMap) + "\\Ranges";
  import("[" + ranges + "\\Range1]\n\":Range\"=\"192.168.1.1\"\n\"http\"=dword:00000002\n\n[" +
         ranges + "\\Range3]\n\":Range\"=\"10.0.0.1\"\n\"ftp\"=dword:00000002\n" +
         "\"http\"=dword:00000004\n\n[" + ranges + "\\Range5]\n\":Range\"=\"10.0.0.2\"\n");
  XRegKey key;
  QVERIFY(XCommon::OpenSubKeyRead(XCommon::GetRootKey("HKEY_CURRENT_USER"),
                                  QString(kZoneMapPath) + "\\Ranges", key));
  QString name = "before";
  QCOMPARE(XCommon::FindZoneRange(key, address, protocol, name), found);
  QCOMPARE(name, lastName);
}

void TestXCommonRegistry::findZoneDomain_data() {
  QTest::addColumn<QString>("rest");
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("protocol");
  QTest::addColumn<bool>("found");
  QTest::addColumn<int>("missing");
  QTest::addColumn<int>("zoneAfter");  // the host key's protocol value afterwards, -1: absent

  QTest::newRow("other zone is completed") << "def.ghi"
                                           << "abc"
                                           << "ftp" << true << 0 << 2;
  QTest::newRow("missing value is completed") << "def.ghi"
                                              << "abc"
                                              << "http" << true << 0 << 2;
  QTest::newRow("trusted") << "ok.test"
                           << "www"
                           << "https" << true << 0 << 2;
  QTest::newRow("host missing") << "def.ghi"
                                << "abd"
                                << "ftp" << false << -1 << -1;
  QTest::newRow("domain missing") << "no.ghi"
                                  << "abc"
                                  << "ftp" << false << -2 << -1;
  QTest::newRow("domain without subkeys") << "empty.ghi"
                                          << "abc"
                                          << "ftp" << false << -2 << -1;
  // Looked up as the registry does (any case) the entry exists, but the walk compares exactly
  // and leaves it alone.
  QTest::newRow("domain compared exactly") << "DEF.ghi"
                                           << "abc"
                                           << "ftp" << false << -2 << 4;
}

void TestXCommonRegistry::findZoneDomain() {
  QFETCH(QString, rest);
  QFETCH(QString, host);
  QFETCH(QString, protocol);
  QFETCH(bool, found);
  QFETCH(int, missing);
  QFETCH(int, zoneAfter);

  const QString domains = QString(kZoneMap) + "\\Domains";
  import("[" + domains + "\\def.ghi\\abc]\n\"ftp\"=dword:00000004\n\n[" + domains +
         "\\def.ghi\\xyz]\n\n[" + domains + "\\empty.ghi]\n\n[" + domains +
         "\\ok.test\\www]\n\"https\"=dword:00000002\n");
  XRegKey key;
  QVERIFY(XCommon::OpenSubKeyRead(XCommon::GetRootKey("HKEY_CURRENT_USER"),
                                  QString(kZoneMapPath) + "\\Domains", key));
  int report = 0;
  QCOMPARE(XCommon::FindZoneDomain(key, rest, host, protocol, report), found);
  QCOMPARE(report, missing);

  uint32_t zone = 0;
  const bool present =
      reg::readDword(reg::Root::CurrentUser,
                     (QString(kZoneMapPath) + "\\Domains\\" + rest + "\\" + host).toStdString(),
                     protocol.toStdString(), &zone);
  QCOMPARE(present ? int(zone) : -1, zoneAfter);
}

void TestXCommonRegistry::uninstallEntries_data() {
  QTest::addColumn<bool>("is64");
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("installed");
  QTest::addColumn<bool>("pathOk");
  QTest::addColumn<QString>("path");

  QTest::newRow("64-bit finds the 32-bit software branch")
      << true << "VelmoraRsaToken" << true << true << "\"C:\\Program Files (x86)\\V\\un64.exe\"";
  QTest::newRow("64-bit ignores the native branch")
      << true << "NativeOnly" << false << false << "old";
  QTest::newRow("32-bit finds the plain branch")
      << false << "NativeOnly" << true << true << "C:\\Program Files\\N\\un.exe";
  QTest::newRow("32-bit ignores WOW6432Node")
      << false << "VelmoraRsaToken" << false << false << "old";
  QTest::newRow("entry without UninstallString") << true << "NoCommand" << true << false << "old";
  QTest::newRow("empty name") << true << "" << true << false << "old";
}

void TestXCommonRegistry::uninstallEntries() {
  QFETCH(bool, is64);
  QFETCH(QString, name);
  QFETCH(bool, installed);
  QFETCH(bool, pathOk);
  QFETCH(QString, path);

  setMachineBits(is64);
  const QString wow =
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const QString native =
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  import("[" + wow + "\\VelmoraRsaToken]\n" +
         "\"UninstallString\"=\"\\\"C:\\\\Program Files (x86)\\\\V\\\\un64.exe\\\"\"\n\n[" + wow +
         "\\NoCommand]\n\"DisplayName\"=\"x\"\n\n[" + native + "\\NativeOnly]\n" +
         "\"UninstallString\"=\"C:\\\\Program Files\\\\N\\\\un.exe\"\n");

  QCOMPARE(XCommon::QuerySoftIsInstall(name), installed);
  QString got = "old";
  QCOMPARE(XCommon::GetSoftUnInstallPath(name, got), pathOk);
  QCOMPARE(got, path);
}

void TestXCommonRegistry::machineFacts() {
  platform::machine::Facts facts = platform::machine::facts();
  facts.is64Bit = false;
  facts.isXP = true;
  QVERIFY(platform::machine::writeFacts(facts));
  QVERIFY(!XCommon::Is64BitSystem());
  QVERIFY(XCommon::IsXP());
  facts.is64Bit = true;
  facts.isXP = false;
  QVERIFY(platform::machine::writeFacts(facts));
  QVERIFY(XCommon::Is64BitSystem());
  QVERIFY(!XCommon::IsXP());
}

QTEST_GUILESS_MAIN(TestXCommonRegistry)
#include "tst_xcommon_registry.moc"
