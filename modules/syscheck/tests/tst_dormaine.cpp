// The system-check module Dormaine.dll of the suite, loaded by the module host, against the
// emulated PC's registry: the browser settings of iesettings.xml and the trusted sites of
// trustsites.xml in the current user's zone map.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>

#include "loadclass.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"
#include "xcommon.h"

namespace reg = platform::reg;

namespace {

// The module spells these paths with "SOFTWARE" in capitals. Registry key names compare without
// regard to case, so both spellings reach the same keys.
const char kSettings[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kZone2[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";
const char kRanges[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Ranges";
const char kDomains[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains";

QString appDir() { return QString::fromStdString(platform::paths::programDir()); }

// The warnings the module logs, through the process's Qt message handler.
QStringList g_warnings;
// A message handler is a plain function pointer and can capture nothing, so the texts are gathered
// in a global list that init() empties. Other message types are dropped, among them the debug line
// the module writes for each site it looks at.
void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) g_warnings << text;
}

// The keys a Windows PC has for its browser before anything was configured.
void layOutBrowserKeys() {
  // The Ranges and Domains keys have to exist beforehand: the site repair opens them and creates
  // only what lies below, so without them it answers CHECK_FAILED.
  for (const char* key :
       {kZone2, kRanges, kDomains, "Software\\Microsoft\\Internet Explorer\\New Windows"}) {
    reg::Key k;
    QCOMPARE(reg::createKey(reg::Root::CurrentUser, key, &k), 0L);
  }
}

// The desc starts the module's warnings about a record. An item of "1001" gives "setting 1001",
// which is the beginning the warning texts in the rows below are written with.
t_ie_settings setting(const QString& root, const QString& subkey, const QString& item,
                      const QString& type, const QString& value) {
  t_ie_settings s;
  s.id = "1";
  s.key = root;
  s.subkey = subkey;
  s.item = item;
  s.type = type;
  s.itemValue = value;
  s.desc = "setting " + item;
  return s;
}

t_trust_site site(const QString& url, const QString& type, const QString& protocol) {
  t_trust_site s;
  s.id = "1";
  s.url = url;
  s.type = type;
  s.protocal = protocol;
  s.desc = "site " + url;
  return s;
}

// A value as a test writes and reads it: "" none, "sz:TEXT", "dword:N".
QString valueOf(reg::Root root, const QString& key, const QString& name) {
  reg::Key k;
  // "no key" is kept apart from "", so a comparison with "" also proves that the key itself
  // exists.
  if (reg::openKey(root, key.toStdString(), reg::Access::Read, &k) != 0) return "no key";
  reg::Value v;
  if (reg::queryValue(k, name.toStdString(), &v) != 0) return "";
  if (v.type == reg::REG_SZ) return "sz:" + QString::fromStdString(v.text);
  if (v.type == reg::REG_DWORD) return "dword:" + QString::number(v.dword);
  return "other";
}

// Creates the key when it is missing and removes the old value before writing. An empty `value`
// therefore leaves the key there without that value, which is how the rows set up a missing value.
// A failing QCOMPARE in here leaves only this helper; the test is marked failed but its function
// runs on.
void store(reg::Root root, const QString& key, const QString& name, const QString& value) {
  reg::Key k;
  QCOMPARE(reg::createKey(root, key.toStdString(), &k), 0L);
  reg::deleteValue(k, name.toStdString());
  // "sz:" with nothing behind it writes an empty text, which is a different state from "" (no
  // value at all).
  if (value.startsWith("sz:"))
    QCOMPARE(reg::setValue(k, name.toStdString(), reg::Value::sz(value.mid(3).toStdString())), 0L);
  else if (value.startsWith("dword:"))
    QCOMPARE(reg::setValue(k, name.toStdString(), reg::Value::fromDword(value.mid(6).toUInt())),
             0L);
}

// The current user's zone map as regedit would export it, to see that a check wrote nothing.
std::string zoneMap() {
  // The export starts at Internet Settings, one level above ZoneMap, so a write into Zones or into
  // the settings key itself would show up in the comparison too.
  std::string text;
  reg::exportText(std::string("HKEY_CURRENT_USER\\") +
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                  &text);
  return text;
}

// A range below Ranges: its address and protocol values ("http=2,https=0").
void addRange(const QString& name, const QString& address, const QString& protocols) {
  // Each protocol entry is split at its "=": "http=2,https=0" stores http as dword 2 and https as
  // dword 0. An empty `protocols` leaves a range that has only its address.
  const QString key = QString(kRanges) + "\\" + name;
  store(reg::Root::CurrentUser, key, ":Range", "sz:" + address);
  for (const QString& p : protocols.split(',', Qt::SkipEmptyParts))
    store(reg::Root::CurrentUser, key, p.section('=', 0, 0), "dword:" + p.section('=', 1));
}

QString rangeOf(const QString& name, const QString& value) {
  return valueOf(reg::Root::CurrentUser, QString(kRanges) + "\\" + name, value);
}

// The names come in the order the registry lists them. A Ranges key that cannot be opened gives an
// empty list, the same as one without ranges.
QStringList rangeNames() {
  reg::Key k;
  std::vector<std::string> names;
  if (reg::openKey(reg::Root::CurrentUser, kRanges, reg::Access::Read, &k) == 0)
    reg::subKeyNames(k, &names);
  QStringList out;
  for (const std::string& n : names) out << QString::fromStdString(n);
  return out;
}

// QFile::copy does not overwrite, so an older copy is removed first, and the folder is made anew
// because init() deletes it. Call this before load() when a test uses the index forms, which work
// on the list the module object already holds.
void shipConfig(const QString& file) {
  QDir().mkpath(appDir() + "/config");
  QFile::remove(appDir() + "/config/" + file);
  QVERIFY(QFile::copy(QStringLiteral(VELMORA_SOURCE_DIR "/package/config/") + file,
                      appDir() + "/config/" + file));
}

}  // namespace

// Qt Test runs init() and cleanup() around every data row as well as every plain test, so each row
// starts with a fresh emulated registry, no configuration files and no recorded warnings. A slot
// ending in _data fills the table for the slot of the same name without the ending, which fetches
// the columns by name. Each test loads the module through load() and compares its answers as
// numbers: 0 in order, 1 repaired, 2 failed, 4 needs a repair.
class TestDormaine : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void settingsAgainstTheRegistry_data();
  void settingsAgainstTheRegistry();
  void settingsThatAreNotReached_data();
  void settingsThatAreNotReached();
  void settingWhoseKeyIsMissing();
  void onlyBrowserSettingsAreWritten_data();
  void onlyBrowserSettingsAreWritten();
  void theShippedSettingsAreRepaired();

  void ranges_data();
  void ranges();
  void domains_data();
  void domains();
  void sitesWithoutTheirZoneKeysOrOfAnotherType();
  void theShippedSitesAndTheListOperations();

 private:
  // The pointer belongs to the LoadClass in `host_`. A second load() replaces that object, so a
  // pointer from an earlier call must not be used afterwards.
  Dormaine* load();

  // Members are destroyed in reverse order, so the module's host goes before the machine whose
  // registry it works on. cleanup() keeps the same order.
  std::unique_ptr<platform::testing::TempMachine> machine_;
  std::unique_ptr<LoadClass> host_;
  QtMessageHandler previous_ = nullptr;
};

void TestDormaine::init() {
  // The machine comes first, because the keys laid out next are written into its registry.
  machine_ = std::make_unique<platform::testing::TempMachine>();
  layOutBrowserKeys();
  // A module loaded without shipConfig() must find no lists. The first part of
  // theShippedSitesAndTheListOperations relies on this.
  QDir(appDir() + "/config").removeRecursively();
  g_warnings.clear();
  previous_ = qInstallMessageHandler(recordWarnings);
}

void TestDormaine::cleanup() {
  // The earlier handler is put back before the module is let go, so whatever is logged during the
  // teardown no longer reaches `g_warnings`.
  qInstallMessageHandler(previous_);
  host_.reset();
  QDir(appDir() + "/config").removeRecursively();
  machine_.reset();
}

// A new module object, which reads the two lists of the configuration as they are now.
Dormaine* TestDormaine::load() {
  // The new LoadClass is built before the assignment releases the old one, so on a second call
  // both exist for a moment.
  host_ = std::make_unique<LoadClass>();
  // The null pointer is for the caller's QVERIFY(module), which stops the test before the first
  // call through it.
  if (!host_->LoadSysCheckModule(QStringLiteral(VELMORA_SUITE_DIR "/Dormaine.dll"))) return nullptr;
  return host_->m_sysCheckModule;
}

// The three answers differ by operation. The check only compares. CheckIeOptions rewrites a
// differing value but answers 2 when the value is missing or has another type. RepairIeSetting
// writes whenever the wanted text is valid, and answers 1 even when the value was right already.
void TestDormaine::settingsAgainstTheRegistry_data() {
  QTest::addColumn<QString>("type");
  QTest::addColumn<QString>("wanted");    // itemValue
  QTest::addColumn<QString>("stored");    // as valueOf gives it
  QTest::addColumn<int>("check");         // CheckIeSetting
  QTest::addColumn<int>("checkRepair");   // CheckIeOptions with the record
  QTest::addColumn<int>("repair");        // RepairIeSetting
  QTest::addColumn<QString>("repaired");  // the value after the repair

  // Texts are compared with their letter case: "No" is not "no", and the repair rewrites it.
  QTest::newRow("text differing in case") << "REG_SZ"
                                          << "no"
                                          << "sz:No" << 4 << 1 << 1 << "sz:no";
  QTest::newRow("text as configured") << "REG_SZ"
                                      << "no"
                                      << "sz:no" << 0 << 0 << 1 << "sz:no";
  QTest::newRow("missing text") << "REG_SZ"
                                << "no"
                                << "" << 4 << 2 << 1 << "sz:no";
  // A missing value does not pass for an empty text. The check asks for a repair, which writes an
  // empty REG_SZ; valueOf gives that as "sz:" and not as "".
  QTest::newRow("missing text that must be empty") << "REG_SZ"
                                                   << ""
                                                   << "" << 4 << 2 << 1 << "sz:";
  QTest::newRow("number differs") << "REG_DWORD"
                                  << "0"
                                  << "dword:3" << 4 << 1 << 1 << "dword:0";
  QTest::newRow("number as configured") << "REG_DWORD"
                                        << "67"
                                        << "dword:67" << 0 << 0 << 1 << "dword:67";
  QTest::newRow("missing number") << "REG_DWORD"
                                  << "3"
                                  << "" << 4 << 2 << 1 << "dword:3";
  // -1 is stored as 2^32 - 1, which reads back as 4294967295. The next two rows show that this
  // stored number satisfies "-1" and that the unsigned spelling is accepted as well.
  QTest::newRow("-1 is all bits set") << "REG_DWORD"
                                      << "-1"
                                      << "dword:0" << 4 << 1 << 1 << "dword:4294967295";
  QTest::newRow("all bits set, as -1") << "REG_DWORD"
                                       << "-1"
                                       << "dword:4294967295" << 0 << 0 << 1 << "dword:4294967295";
  QTest::newRow("the largest unsigned number") << "REG_DWORD"
                                               << "4294967295"
                                               << "dword:0" << 4 << 1 << 1 << "dword:4294967295";
  // The stored type counts, not just the content. The text "0" does not satisfy the number 0,
  // CheckIeOptions leaves it alone, and the repair replaces it with a DWORD.
  QTest::newRow("a number stored as text") << "REG_DWORD"
                                           << "0"
                                           << "sz:0" << 4 << 2 << 1 << "dword:0";
  // A configured value that is no DWORD says nothing about the PC and writes nothing.
  QTest::newRow("no number") << "REG_DWORD"
                             << "abc"
                             << "dword:5" << 2 << 2 << 2 << "dword:5";
  QTest::newRow("empty number") << "REG_DWORD"
                                << ""
                                << "dword:5" << 2 << 2 << 2 << "dword:5";
  // Only decimal digits are read. 0x43 would be 67, but the row expects a failure and an untouched
  // 5.
  QTest::newRow("hexadecimal") << "REG_DWORD"
                               << "0x43"
                               << "dword:5" << 2 << 2 << 2 << "dword:5";
  // 4294967296 is 2^32, whose low 32 bits are 0. The stored 0 is chosen so that a conversion
  // cutting off the upper bits would find the value in order, instead of answering 2.
  QTest::newRow("beyond 32 bits") << "REG_DWORD"
                                  << "4294967296"
                                  << "dword:0" << 2 << 2 << 2 << "dword:0";
  // One below -2147483648, the smallest number a signed 32-bit value holds.
  QTest::newRow("below the signed range") << "REG_DWORD"
                                          << "-2147483649"
                                          << "dword:0" << 2 << 2 << 2 << "dword:0";
  QTest::newRow("a blank in front") << "REG_DWORD"
                                    << " 5"
                                    << "dword:0" << 2 << 2 << 2 << "dword:0";
}

// The three operations run one after another on the same value, and the registry is read back
// after each, so a write by the check or a missing write by a repair is seen at the step that
// caused it.
void TestDormaine::settingsAgainstTheRegistry() {
  QFETCH(QString, type);
  QFETCH(QString, wanted);
  QFETCH(QString, stored);
  QFETCH(int, check);
  QFETCH(int, checkRepair);
  QFETCH(int, repair);
  QFETCH(QString, repaired);
  Dormaine* module = load();
  QVERIFY(module);
  t_ie_settings s = setting("HKEY_CURRENT_USER", kZone2, "1001", type, wanted);

  // The value is stored after the module was loaded, so the answer has to come from the registry
  // at the time of the call.
  store(reg::Root::CurrentUser, kZone2, "1001", stored);
  QCOMPARE(int(module->CheckIeSetting(&s)), check);
  QCOMPARE(valueOf(reg::Root::CurrentUser, kZone2, "1001"), stored);

  QCOMPARE(int(module->CheckIeOptions(&s)), checkRepair);
  // Only the answer 1 goes with a write. With 0 or 2 the value must still be what was stored.
  const QString afterCheckRepair = checkRepair == 1 ? repaired : stored;
  QCOMPARE(valueOf(reg::Root::CurrentUser, kZone2, "1001"), afterCheckRepair);

  // CheckIeOptions may have repaired the value, so the starting state is put back before the full
  // repair is tried.
  store(reg::Root::CurrentUser, kZone2, "1001", stored);
  QCOMPARE(int(module->RepairIeSetting(&s)), repair);
  QCOMPARE(valueOf(reg::Root::CurrentUser, kZone2, "1001"), repaired);
  // Whatever a repair answered as done, the check finds in order.
  if (repair == 1) QCOMPARE(int(module->CheckIeSetting(&s)), 0);
}

// In these rows the record itself keeps the module from the value: a root, subkey or type it does
// not accept. The expected warning is matched as part of a logged text.
void TestDormaine::settingsThatAreNotReached_data() {
  QTest::addColumn<QString>("root");
  QTest::addColumn<QString>("subkey");
  QTest::addColumn<QString>("type");
  QTest::addColumn<int>("check");
  QTest::addColumn<int>("checkRepair");
  QTest::addColumn<int>("repair");
  QTest::addColumn<QString>("warning");  // begins with the record's desc

  // The root name has to match in letter case too, unlike the key paths below it, which the
  // registry compares without case.
  QTest::newRow("root name in another case") << "hkey_current_user" << kZone2 << "REG_DWORD" << 4
                                             << 2 << 2 << "setting 1001hKey == nullptr";
  QTest::newRow("no subkey") << "HKEY_CURRENT_USER"
                             << ""
                             << "REG_DWORD" << 4 << 2 << 2
                             << "setting 1001 ieSettingInfo->strSubKey.isEmpty()";
  // The trailing blank is not trimmed, so the type is not recognised as REG_DWORD.
  QTest::newRow("type name with a blank") << "HKEY_CURRENT_USER" << kZone2 << "REG_DWORD " << 4 << 2
                                          << 2 << "setting 1001 dwType is -1";
  QTest::newRow("a type that is not handled")
      << "HKEY_CURRENT_USER" << kZone2 << "REG_BINARY" << 2 << 1 << 2 << "setting 1001 REG_BINARY";
}

void TestDormaine::settingsThatAreNotReached() {
  QFETCH(QString, root);
  QFETCH(QString, subkey);
  QFETCH(QString, type);
  QFETCH(int, check);
  QFETCH(int, checkRepair);
  QFETCH(int, repair);
  QFETCH(QString, warning);
  Dormaine* module = load();
  QVERIFY(module);
  t_ie_settings s = setting(root, subkey, "1001", type, "0");
  // The stored 3 differs from the wanted 0, so a write by one of the three calls would show when
  // the value is read back below.
  store(reg::Root::CurrentUser, kZone2, "1001", "dword:3");
  QCOMPARE(int(module->CheckIeSetting(&s)), check);
  QCOMPARE(int(module->CheckIeOptions(&s)), checkRepair);
  QCOMPARE(int(module->RepairIeSetting(&s)), repair);
  QVERIFY2(!g_warnings.filter(warning).isEmpty(), qPrintable(g_warnings.join('\n')));
  QCOMPARE(valueOf(reg::Root::CurrentUser, kZone2, "1001"), QString("dword:3"));
  QVERIFY(!reg::keyExists(reg::Root::CurrentUser, std::string(kSettings) + "\\Zones\\9"));

  // No record at all.
  QCOMPARE(int(module->CheckIeSetting(nullptr)), 4);
  // The function is overloaded for a record and an index. nullptr does not convert to int, so this
  // is the record form.
  QCOMPARE(int(module->CheckIeOptions(nullptr)), 2);
  QCOMPARE(int(module->RepairIeSetting(nullptr)), 2);
  QVERIFY(g_warnings.contains("ieSettingInfo == nullptr"));
}

void TestDormaine::settingWhoseKeyIsMissing() {
  Dormaine* module = load();
  QVERIFY(module);
  // A profile whose trusted zone was never changed has no key of its own for it.
  const QString zone = QString(kSettings) + "\\Zones\\9";
  // Zones\9 is not among the keys layOutBrowserKeys() makes, so the key as well as the value is
  // missing here.
  t_ie_settings s = setting("HKEY_CURRENT_USER", zone, "1001", "REG_DWORD", "0");
  QCOMPARE(int(module->CheckIeSetting(&s)), 4);
  // The check-and-repair rewrites what is there, as for a missing value.
  QCOMPARE(int(module->CheckIeOptions(&s)), 2);
  QVERIFY2(!g_warnings.filter("setting 1001subkey is open error ").isEmpty(),
           qPrintable(g_warnings.join('\n')));
  QVERIFY(!reg::keyExists(reg::Root::CurrentUser, zone.toStdString()));
  // The repair creates the key with the value, and the check then passes.
  QCOMPARE(int(module->RepairIeSetting(&s)), 1);
  QCOMPARE(valueOf(reg::Root::CurrentUser, zone, "1001"), QString("dword:0"));
  QCOMPARE(int(module->CheckIeSetting(&s)), 0);
  // Outside the browser's settings no key is created either.
  t_ie_settings run = setting("HKEY_CURRENT_USER", "Software\\Vendor\\Run", "x", "REG_SZ", "y");
  QCOMPARE(int(module->RepairIeSetting(&run)), 2);
  // The parent is looked for rather than Run below it, so a path created only halfway would be
  // noticed too.
  QVERIFY(!reg::keyExists(reg::Root::CurrentUser, "Software\\Vendor"));
}

// Both the root and the path decide whether a setting may be written. The accepted paths are
// Internet Settings, with what lies below it, and the browser's own settings, under the user's or
// the machine's root.
void TestDormaine::onlyBrowserSettingsAreWritten_data() {
  QTest::addColumn<QString>("root");
  QTest::addColumn<QString>("subkey");
  QTest::addColumn<bool>("written");

  QTest::newRow("the trusted zone") << "HKEY_CURRENT_USER" << kZone2 << true;
  QTest::newRow("Internet Settings itself, another case")
      << "HKEY_CURRENT_USER" << QString(kSettings).toUpper() << true;
  QTest::newRow("the browser's own settings")
      << "HKEY_CURRENT_USER"
      << "Software\\Microsoft\\Internet Explorer\\New Windows" << true;
  QTest::newRow("the machine's Internet Settings") << "HKEY_LOCAL_MACHINE" << kSettings << true;
  QTest::newRow("the machine's start-up programs")
      << "HKEY_LOCAL_MACHINE"
      << "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run" << false;
  QTest::newRow("a program's registration")
      << "HKEY_CLASSES_ROOT"
      << "CLSID\\{920FDA6B-BA6D-4171-897A-1C44D6E180FA}\\InprocServer32" << false;
  // The path is an accepted one, but under HKEY_CLASSES_ROOT it is refused.
  QTest::newRow("the registration of the browser's settings key")
      << "HKEY_CLASSES_ROOT" << kSettings << false;
  // "Internet Settings Other" starts with the same characters as "Internet Settings" but is
  // another key. A plain comparison of beginnings would let it through; the match has to end at a
  // backslash or at the end of the path.
  QTest::newRow("a key beside Internet Settings")
      << "HKEY_CURRENT_USER"
      << "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings Other" << false;
  QTest::newRow("the Windows branch above it")
      << "HKEY_CURRENT_USER"
      << "Software\\Microsoft\\Windows\\CurrentVersion" << false;
}

void TestDormaine::onlyBrowserSettingsAreWritten() {
  QFETCH(QString, root);
  QFETCH(QString, subkey);
  QFETCH(bool, written);
  Dormaine* module = load();
  QVERIFY(module);
  reg::Root r = reg::Root::CurrentUser;
  QVERIFY(reg::parseRootName(root.toStdString(), &r));
  // The key and an old value are put there first, so a refused write cannot be explained by a
  // missing key.
  store(r, subkey, "Setting", "sz:old");
  t_ie_settings s = setting(root, subkey, "Setting", "REG_SZ", "new");

  // Reading is not restricted: the check compares the value and answers 4 for refused keys as
  // well.
  QCOMPARE(int(module->CheckIeSetting(&s)), 4);
  QCOMPARE(int(module->RepairIeSetting(&s)), written ? 1 : 2);
  QCOMPARE(valueOf(r, subkey, "Setting"), written ? QString("sz:new") : QString("sz:old"));
  // The repair may have written "new" already, which would leave CheckIeOptions nothing to do.
  store(r, subkey, "Setting", "sz:old");
  QCOMPARE(int(module->CheckIeOptions(&s)), written ? 1 : 2);
  QCOMPARE(valueOf(r, subkey, "Setting"), written ? QString("sz:new") : QString("sz:old"));
  // Two refusals are logged for a refused key, one by RepairIeSetting and one by CheckIeOptions.
  // The check attempts no write and adds none.
  QCOMPARE(g_warnings.filter("is no browser setting, not written").size(), written ? 0 : 2);
}

void TestDormaine::theShippedSettingsAreRepaired() {
  shipConfig("iesettings.xml");
  QVector<t_ie_settings> shipped;
  QVERIFY(XCommon::ParseIESettingXml(appDir() + "/config/iesettings.xml", shipped));
  QVERIFY(shipped.size() >= 2);
  Dormaine* module = load();
  QVERIFY(module);
  // Nothing set yet on a fresh PC: every setting needs its repair, which the check then passes.
  for (t_ie_settings s : shipped) {
    QCOMPARE(int(module->CheckIeSetting(&s)), 4);
    QCOMPARE(int(module->RepairIeSetting(&s)), 1);
    QCOMPARE(int(module->CheckIeSetting(&s)), 0);
  }
  // The index form works on the module's own list.
  store(reg::Root::CurrentUser, shipped[0].subkey, shipped[0].item, "dword:3");
  // A literal 0 is an int before it is a null pointer, so this calls the index form. The first
  // call replaces the 3 stored above, the second finds the value in order. This relies on the
  // first shipped setting being a number other than 3.
  QCOMPARE(int(module->CheckIeOptions(0)), 1);
  QCOMPARE(int(module->CheckIeOptions(0)), 0);
  QCOMPARE(int(module->CheckIeOptions(-1)), 2);
  // The size is one past the last index and the nearest one that must be refused.
  QCOMPARE(int(module->CheckIeOptions(shipped.size())), 2);
  // None of the shipped settings may lie outside the keys the module agrees to write.
  QVERIFY2(g_warnings.filter("not written").isEmpty(), qPrintable(g_warnings.join('\n')));
}

void TestDormaine::ranges_data() {
  QTest::addColumn<QStringList>("before");  // name|address|protocol values
  QTest::addColumn<QString>("protocol");
  QTest::addColumn<int>("check");
  QTest::addColumn<QString>("range");  // the range that trusts the site afterwards
  QTest::addColumn<int>("count");      // ranges afterwards

  // The same address as the site that ranges() checks and repairs; rows built with it describe a
  // site that has a range already.
  const QString ip = "10.1.2.3";
  QTest::newRow("no range yet") << QStringList() << "https" << 4 << "Range100" << 1;
  // The highest number is 3, so the new range is 3 + 1 = Range4. Counting starts at 100 only where
  // no range exists.
  QTest::newRow("another site's Range3")
      << QStringList{"Range3|10.9.9.9|https=2"} << "https" << 4 << "Range4" << 2;
  // The registry lists Range10 before Range9: the new range goes above both.
  QTest::newRow("Range9 and Range10")
      << QStringList{"Range9|10.9.9.9|https=2", "Range10|10.8.8.8|http=2"} << "https" << 4
      << "Range11" << 3;
  // "Range" has no digits behind it and counts as 100, so the next name is Range101.
  QTest::newRow("a range without a number")
      << QStringList{"Range|10.9.9.9|https=2"} << "https" << 4 << "Range101" << 2;
  // "RangeX" counts as 100 because X is no digit, and "Range7" as 7. The highest is 100, which
  // gives Range101 and not Range8.
  QTest::newRow("ranges named otherwise")
      << QStringList{"RangeX|10.9.9.9|https=2", "Range7|10.8.8.8|https=2"} << "https" << 4
      << "Range101" << 3;
  // The site's own range, not trusted for this protocol, is put right where it is.
  QTest::newRow("the site's range in another zone")
      << QStringList{"Range5|" + ip + "|https=4"} << "https" << 4 << "Range5" << 1;
  // The repair finds the address in Range5 and adds the https value there; the count stays 1.
  QTest::newRow("the site's range for another protocol")
      << QStringList{"Range5|" + ip + "|http=2"} << "https" << 4 << "Range5" << 1;
  QTest::newRow("trusted already")
      << QStringList{"Range2|10.9.9.9|https=2", "Range5|" + ip + "|https=2"} << "https" << 0
      << "Range5" << 2;
  QTest::newRow("another address that begins alike")
      << QStringList{"Range5|10.1.2.3X|https=4"} << "https" << 4 << "Range6" << 2;
}

void TestDormaine::ranges() {
  QFETCH(QStringList, before);
  QFETCH(QString, protocol);
  QFETCH(int, check);
  QFETCH(QString, range);
  QFETCH(int, count);
  Dormaine* module = load();
  QVERIFY(module);
  for (const QString& r : before)
    addRange(r.section('|', 0, 0), r.section('|', 1, 1), r.section('|', 2, 2));
  t_trust_site s = site("10.1.2.3", "ip", protocol);

  // Taken after the rows' ranges were added and before the check, so a difference can only come
  // from the check.
  const std::string untouched = zoneMap();
  QCOMPARE(int(module->CheckTrustSite(&s)), check);
  QCOMPARE(zoneMap(), untouched);
  // The record form answers 1 for a site that was trusted already as well, so this holds for every
  // row, including the one whose check gave 0.
  QCOMPARE(int(module->RepairTrustSite(&s)), 1);
  QCOMPARE(int(module->CheckTrustSite(&s)), 0);
  QCOMPARE(rangeOf(range, ":Range"), QString("sz:10.1.2.3"));
  QCOMPARE(rangeOf(range, protocol), QString("dword:2"));
  QCOMPARE(rangeNames().size(), count);
  // The other sites' ranges keep what they had.
  for (const QString& r : before) {
    const QString name = r.section('|', 0, 0);
    // The range that now trusts the site is left out, since its protocol value may rightly have
    // changed, as from https=4 to https=2 in Range5.
    if (name == range) continue;
    QCOMPARE(rangeOf(name, ":Range"), "sz:" + r.section('|', 1, 1));
    for (const QString& p : r.section('|', 2, 2).split(','))
      QCOMPARE(rangeOf(name, p.section('=', 0, 0)), "dword:" + p.section('=', 1));
  }
  // A second repair finds the site and adds nothing.
  QCOMPARE(int(module->RepairTrustSite(&s)), 1);
  QCOMPARE(rangeNames().size(), count);
}

void TestDormaine::domains_data() {
  QTest::addColumn<QString>("url");
  QTest::addColumn<QStringList>("before");  // key below Domains = protocol value ("" just a key)
  QTest::addColumn<int>("check");
  QTest::addColumn<QString>("entry");  // the key below Domains that trusts the site afterwards

  // The name is split at its first dot: "www" becomes the host key below "velmora.test".
  QTest::newRow("nothing of the domain")
      << "www.velmora.test" << QStringList() << 4 << "velmora.test\\www";
  QTest::newRow("the domain with another host")
      << "www.velmora.test" << QStringList{"velmora.test\\api=2"} << 4 << "velmora.test\\www";
  // "velmora.test=" has nothing behind the "=", so only the key is created, with no protocol
  // value.
  QTest::newRow("the domain without hosts")
      << "www.velmora.test" << QStringList{"velmora.test="} << 4 << "velmora.test\\www";
  QTest::newRow("the host in another zone")
      << "www.velmora.test" << QStringList{"velmora.test\\www=4"} << 4 << "velmora.test\\www";
  QTest::newRow("the host without the protocol")
      << "www.velmora.test" << QStringList{"velmora.test\\www="} << 4 << "velmora.test\\www";
  QTest::newRow("trusted already")
      << "www.velmora.test" << QStringList{"velmora.test\\www=2"} << 0 << "velmora.test\\www";
  // Only the first part is the host; "ca.velmora.test" stays together as one key name and is not
  // nested further.
  QTest::newRow("a host of three parts")
      << "sign.ca.velmora.test" << QStringList() << 4 << "ca.velmora.test\\sign";
  // The same split applied to two parts puts "velmora" below "test".
  QTest::newRow("a host of two parts") << "velmora.test" << QStringList() << 4 << "test\\velmora";
}

void TestDormaine::domains() {
  QFETCH(QString, url);
  QFETCH(QStringList, before);
  QFETCH(int, check);
  QFETCH(QString, entry);
  Dormaine* module = load();
  QVERIFY(module);
  for (const QString& b : before) {
    const QString key = QString(kDomains) + "\\" + b.section('=', 0, 0);
    const QString zone = b.section('=', 1);
    reg::Key k;
    QCOMPARE(reg::createKey(reg::Root::CurrentUser, key.toStdString(), &k), 0L);
    if (!zone.isEmpty()) store(reg::Root::CurrentUser, key, "https", "dword:" + zone);
  }
  t_trust_site s = site(url, "domain", "https");

  const std::string untouched = zoneMap();
  QCOMPARE(int(module->CheckTrustSite(&s)), check);
  // The check only reads, also where the host's key is there with another value.
  QCOMPARE(zoneMap(), untouched);
  QCOMPARE(int(module->RepairTrustSite(&s)), 1);
  QCOMPARE(valueOf(reg::Root::CurrentUser, QString(kDomains) + "\\" + entry, "https"),
           QString("dword:2"));
  QCOMPARE(int(module->CheckTrustSite(&s)), 0);
  // Only the row with a neighbouring host has such an entry to lose: adding www below the same
  // domain key must leave the trust of api unchanged.
  if (before.size() == 1 && before[0].contains("api"))
    QCOMPARE(valueOf(reg::Root::CurrentUser, QString(kDomains) + "\\velmora.test\\api", "https"),
             QString("dword:2"));
}

void TestDormaine::sitesWithoutTheirZoneKeysOrOfAnotherType() {
  Dormaine* module = load();
  QVERIFY(module);
  // The first three rows reach the three ways a name cannot be split: no dot, a dot at the start
  // and a dot at the end. In the last two the type is compared with its letter case, so "IP" and
  // "Domain" match neither branch and are answered as normal.
  struct Row {
    t_trust_site site;
    int check, repair;
  };
  // No "." in a host name names no domain entry; a type in other letters is left alone.
  const Row rows[] = {
      {site("localhost", "domain", "https"), 2, 2},
      {site(".velmora.test", "domain", "https"), 2, 2},
      {site("velmora.", "domain", "https"), 2, 2},
      {site("10.1.2.3", "IP", "https"), 0, 0},
      {site("www.velmora.test", "Domain", "https"), 0, 0},
  };
  const std::string untouched = zoneMap();
  // Each row is copied because the module takes a pointer to a record it may change, and the table
  // is const.
  for (Row r : rows) {
    QCOMPARE(int(module->CheckTrustSite(&r.site)), r.check);
    QCOMPARE(int(module->RepairTrustSite(&r.site)), r.repair);
  }
  QCOMPARE(zoneMap(), untouched);
  // The cast picks the record overload by name. A missing record makes the check ask for a repair,
  // while the repair answers that it failed.
  QCOMPARE(int(module->CheckTrustSite(static_cast<t_trust_site*>(nullptr))), 4);
  QCOMPARE(int(module->RepairTrustSite(nullptr)), 2);

  // Without the zone map's keys nothing is created: the check needs a repair, which fails.
  reg::deleteTree(reg::Root::CurrentUser, kRanges);
  reg::deleteTree(reg::Root::CurrentUser, kDomains);
  for (t_trust_site s :
       {site("10.1.2.3", "ip", "https"), site("www.velmora.test", "domain", "https")}) {
    QCOMPARE(int(module->CheckTrustSite(&s)), 4);
    QCOMPARE(int(module->RepairTrustSite(&s)), 2);
  }
  QVERIFY(!reg::keyExists(reg::Root::CurrentUser, kRanges));
  QVERIFY(!reg::keyExists(reg::Root::CurrentUser, kDomains));
}

void TestDormaine::theShippedSitesAndTheListOperations() {
  // Without a site list there is nothing to check or repair.
  Dormaine* module = load();
  QVERIFY(module);
  // The answer over a list starts as normal and only gets worse with a site's result, so an empty
  // list gives 0.
  QCOMPARE(int(module->CheckTrustSiteList()), 0);
  QCOMPARE(int(module->RepairTrustSiteList()), 0);
  // Index 0 is already out of range for an empty list, which is a failure and not "nothing to do".
  QCOMPARE(int(module->CheckTrustSite(0)), 2);

  shipConfig("trustsites.xml");
  QVector<t_trust_site> shipped;
  QVERIFY(XCommon::ParseTrustSiteXml(appDir() + "/config/trustsites.xml", shipped));
  QStringList types;
  for (const t_trust_site& s : shipped) types << s.type;
  // Both kinds have to be in the shipped file, or the list operations below would pass with only
  // one of the two repair paths used.
  QVERIFY(types.contains("ip") && types.contains("domain"));
  module = load();
  QVERIFY(module);

  // The list check tells that sites need their repair; the list repair puts them in.
  QCOMPARE(int(module->CheckTrustSiteList()), 4);
  QCOMPARE(int(module->RepairTrustSiteList()), 1);
  QCOMPARE(int(module->CheckTrustSiteList()), 0);
  for (t_trust_site s : shipped) QCOMPARE(int(module->CheckTrustSite(&s)), 0);
  // The local agent's two protocols share one address: one range holds both.
  QCOMPARE(rangeNames(), QStringList{"Range100"});
  // The first of the two records creates Range100. The second finds that address in it and only
  // adds its own protocol value.
  QCOMPARE(rangeOf("Range100", "http"), QString("dword:2"));
  QCOMPARE(rangeOf("Range100", "https"), QString("dword:2"));

  // The index form repairs the site of its own list, and names the trusted one normal.
  QCOMPARE(int(module->CheckTrustSite(0)), 0);
  // Removing the range takes both protocols away. The index call below puts back only that of the
  // first shipped site, so this step relies on that site being an "ip" entry.
  reg::deleteTree(reg::Root::CurrentUser, std::string(kRanges) + "\\Range100");
  QCOMPARE(int(module->CheckTrustSite(0)), 1);
  QCOMPARE(int(module->CheckTrustSite(-1)), 2);
  QCOMPARE(int(module->CheckTrustSite(int(shipped.size()))), 2);

  // A site that cannot be repaired is not hidden behind the others.
  QFile file(appDir() + "/config/trustsites.xml");
  QVERIFY(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  text.replace("</trustsites>",
               "<site><item name=\"url\" value=\"localhost\"/><item name=\"type\" "
               "value=\"domain\"/><item name=\"protocal\" value=\"https\"/></site></trustsites>");
  // The module is not loaded again after this rewrite: the list operations fetch the site list
  // anew on each call and so see the added site.
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  file.close();
  // "localhost" has no dot and cannot be entered, so it fails. The agent's other protocol is still
  // missing since Range100 was deleted and asks for a repair (4), but a failure outweighs that and
  // the list answers 2.
  QCOMPARE(int(module->CheckTrustSiteList()), 2);
  // The repair still goes through the whole list and puts the missing protocol back; the one
  // failed site decides the answer.
  QCOMPARE(int(module->RepairTrustSiteList()), 2);
}

// Runs the tests without a GUI application, so no display is needed. The include below brings in
// the moc output, which a Q_OBJECT class defined in a .cpp file needs in that same file.
QTEST_GUILESS_MAIN(TestDormaine)
#include "tst_dormaine.moc"
