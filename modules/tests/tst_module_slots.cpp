// The interface of the system-check and driver modules as their callers use it: the libraries of
// the suite loaded through the module host, every virtual operation called by its place in the
// object's table of operations, and the places that the shared header gives each operation.
// An operation moved in the header or in a library shows here as a call that does another
// operation's work.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver_folder.h"
#include "loadclass.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"

namespace reg = platform::reg;

namespace {

// Key paths are relative to a hive root. The two Internet Settings keys are used under
// CurrentUser; kProviders is used under LocalMachine and ends in a backslash because a provider
// name is appended to it directly.
const char kZone2[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";
const char kZoneMap[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
const char kProviders[] = "SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\";
// The ids that the string overloads take. The test below treats list[0] as the driver with the
// kRsa id, so it depends on the order of entries in driverCfg.xml.
const QString kRsa = "vid_096e&pid_0309";
const QString kSm2 = "vid_096e&pid_0310";

using driver_folder::appDir;

// The place of a virtual operation in its class's table, as the compiler reads it from the
// header: a pointer to a virtual member holds one more than the entry's offset.
template <typename Member>
int placeOf(Member member) {
  // A pointer to member is two words here: the function word, then the adjustment of the object
  // pointer. With 8-byte entries the third operation has offset 16 and is stored as 17, so (17 -
  // 1) / 8 + 1 gives 3.
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  };
  // Stops the build where member pointers have another size, since the copy below would then read
  // the wrong bytes.
  static_assert(sizeof(Member) == sizeof(Representation));
  Representation r;
  std::memcpy(&r, &member, sizeof r);
  // An even word is the plain address of a non-virtual function. It gives 0, which matches no
  // place, so an operation that stops being virtual fails its comparison.
  return (r.pointer & 1) ? int((r.pointer - 1) / sizeof(void*)) + 1 : 0;
}

// Keeps Args out of template deduction: the types are exactly those written at the call. A
// reference such as QVector<t_driver_info>& therefore stays a reference, and plain arguments
// convert to the listed types.
template <typename T>
struct Given {
  using type = T;
};

// Calls entry `place` (counted from 1) of the object's table with arguments of the given types,
// as a caller that knows nothing but the places does.
template <typename Result, typename... Args, typename Object>
Result callPlace(Object* object, int place, typename Given<Args>::type... args) {
  using Entry = Result (*)(Object*, Args...);
  // The first word of a polymorphic object points to its table, so the object must be passed as
  // the class whose table is meant.
  void** table = *reinterpret_cast<void***>(object);
  // The object goes first, where a member function expects `this`. The compiler cannot check this
  // call: Result and Args must match the operation's real signature, by-value classes included, or
  // the behaviour is undefined.
  return reinterpret_cast<Entry>(table[place - 1])(object, args...);
}

// A value that cannot be read gives an empty string, so a missing value stays distinct from one
// that holds 0, which gives "0".
QString dword(const QString& key, const QString& name) {
  uint32_t v = 0;
  return reg::readDword(reg::Root::CurrentUser, key.toStdString(), name.toStdString(), &v)
             ? QString::number(v)
             : QString();
}

void writeFile(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

// What the library exports, demangled.
QStringList exportsOf(const QString& library) {
  QProcess nm;
  nm.start("nm", {"-D", "--defined-only", "-C", library});
  // A failure comes back as a one-entry list rather than an empty one, so the caller's search for
  // getDllObject fails and no export check passes on missing output.
  if (!nm.waitForFinished(30000) || nm.exitCode() != 0) return {"nm failed"};
  QStringList out;
  for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n')) {
    // A line holds address, type and name. The name is taken to the end of the line because
    // demangled names contain spaces, as in "vtable for Dormaine".
    const QString name = line.section(' ', 2, -1).trimmed();
    // The linker's own markers of the image's layout.
    if (!name.isEmpty() && name != "_edata" && name != "_end" && name != "__bss_start") out << name;
  }
  return out;
}

}  // namespace

// Qt Test runs initTestCase first, then the tests in the order of declaration, then
// cleanupTestCase, all on the one emulated machine held here.
class TestModuleSlots : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();

  void theHeaderGivesEachOperationItsPlace();
  void eachLibraryExportsItsFactoryAndItsClass();
  void everyOperationOfBothModulesByItsPlace();

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
};

void TestModuleSlots::initTestCase() {
  machine_ = std::make_unique<platform::testing::TempMachine>();
  // Set before the modules start any setup, and removed again in cleanupTestCase.
  qputenv("VELMORA_DRIVER_SETUP_DELAY", QByteArray("200"));
  QVERIFY(driver_folder::copyFromSuite());
  QDir().mkpath(appDir() + "/config");
  // QFile::copy does not overwrite, so a file left from an earlier run has to go first.
  QFile::remove(appDir() + "/config/driverCfg.xml");
  QVERIFY(QFile::copy(QStringLiteral(VELMORA_SOURCE_DIR "/package/config/driverCfg.xml"),
                      appDir() + "/config/driverCfg.xml"));
  auto option = [](const char* item) {
    return QByteArray(
               "<option><item name=\"key\" value=\"HKEY_CURRENT_USER\"/>"
               "<item name=\"subkey\" value=\"") +
           kZone2 + "\"/><item name=\"item\" value=\"" + item +
           "\"/><item name=\"type\" value=\"REG_DWORD\"/><item name=\"itemValue\" value=\"0\"/>"
           "<item name=\"desc\" value=\"zone 2\"/></option>";
  };
  // Only item 1001 is configured, which makes it index 0 for the operation called by number. Items
  // 1004 and 1200 are passed in by pointer later.
  writeFile(appDir() + "/config/iesettings.xml", "<iesettings>" + option("1001") + "</iesettings>");
  writeFile(appDir() + "/config/trustsites.xml",
            "<trustsites><site><item name=\"url\" value=\"10.1.2.3\"/><item name=\"type\" "
            "value=\"ip\"/><item name=\"protocal\" value=\"https\"/></site></trustsites>");
  // Only the parent keys are made here. The range and domain keys below them must come from the
  // module's repairs.
  for (const QString& key :
       {QString(kZone2), QString(kZoneMap) + "\\Ranges", QString(kZoneMap) + "\\Domains"}) {
    reg::Key k;
    QCOMPARE(reg::createKey(reg::Root::CurrentUser, key.toStdString(), &k), 0L);
  }
}

void TestModuleSlots::cleanupTestCase() {
  // The wait comes first because the programs run from the driver folder and from the machine's
  // root, both of which are taken away below.
  QVERIFY(driver_folder::waitForOurPrograms());
  for (const char* dir : {"driver", "config"}) QDir(appDir() + "/" + dir).removeRecursively();
  machine_.reset();
  qunsetenv("VELMORA_DRIVER_SETUP_DELAY");
}

void TestModuleSlots::theHeaderGivesEachOperationItsPlace() {
  using D = Dormaine;
  // The casts pick one overload by its signature. Overloads share a name but have separate places,
  // so swapping two of them in the header shows here.
  QCOMPARE(placeOf(static_cast<CHECK_RESULT (D::*)(t_ie_settings*)>(&D::CheckIeSetting)), 1);
  QCOMPARE(placeOf(static_cast<bool (D::*)()>(&D::CheckIeSetting)), 2);
  QCOMPARE(placeOf(static_cast<CHECK_RESULT (D::*)(int)>(&D::CheckIeOptions)), 3);
  QCOMPARE(placeOf(static_cast<CHECK_RESULT (D::*)(t_ie_settings*)>(&D::CheckIeOptions)), 4);
  QCOMPARE(placeOf(static_cast<CHECK_RESULT (D::*)(t_trust_site*)>(&D::CheckTrustSite)), 5);
  QCOMPARE(placeOf(static_cast<CHECK_RESULT (D::*)(int)>(&D::CheckTrustSite)), 6);
  QCOMPARE(placeOf(&D::CheckTrustSiteList), 7);
  QCOMPARE(placeOf(&D::RepairTrustSiteList), 8);
  QCOMPARE(placeOf(&D::RepairIeSetting), 9);
  QCOMPARE(placeOf(&D::RepairTrustSite), 10);
  QCOMPARE(placeOf(&D::CheckNetonex), 11);

  using E = Estrovel;
  QCOMPARE(placeOf(&E::GetDriverCfgList), 1);
  QCOMPARE(placeOf(static_cast<CHECK_RESULT (E::*)(t_driver_info)>(&E::CheckDriver)), 2);
  QCOMPARE(placeOf(static_cast<bool (E::*)(QString)>(&E::CheckDriver)), 3);
  QCOMPARE(placeOf(&E::DriverInstall), 4);
  QCOMPARE(placeOf(&E::DriverUnInstall), 5);
  QCOMPARE(placeOf(static_cast<CHECK_RESULT (E::*)(int)>(&E::CheckAndRepair)), 6);
  QCOMPARE(placeOf(static_cast<bool (E::*)()>(&E::CheckAndRepair)), 7);
  QCOMPARE(placeOf(&E::RepairDriver), 8);
}

void TestModuleSlots::eachLibraryExportsItsFactoryAndItsClass() {
  for (const QString& module : {QString("Dormaine"), QString("Estrovel")}) {
    const QStringList exported = exportsOf(QStringLiteral(VELMORA_SUITE_DIR "/") + module + ".dll");
    QVERIFY(exported.contains("getDllObject"));
    for (const QString& name : exported) {
      // The last test admits the compiler's own symbols for the class, such as "typeinfo for
      // Estrovel". Any other exported name fails and is printed with its module.
      const bool own = name == "getDllObject" || name.startsWith(module + "::") ||
                       name.endsWith(" for " + module);
      QVERIFY2(own, qPrintable(module + ": " + name));
    }
  }
}

// The steps build on each other: each one starts from the registry, folders and installed drivers
// that the earlier ones left, so they cannot be reordered freely.
void TestModuleSlots::everyOperationOfBothModulesByItsPlace() {
  LoadClass host;
  QVERIFY(host.LoadSysCheckModule(QStringLiteral(VELMORA_SUITE_DIR "/Dormaine.dll")));
  QVERIFY(host.LoadDriverModule(QStringLiteral(VELMORA_SUITE_DIR "/Estrovel.dll")));
  Dormaine* d = host.m_sysCheckModule;
  Estrovel* e = host.m_driverModule;
  QVERIFY(d && e);

  // The system-check module, with one zone setting and one address in its configuration.
  const QString zone = kZone2;
  auto zoneSetting = [](const char* item) {
    t_ie_settings s;
    s.key = "HKEY_CURRENT_USER";
    s.subkey = kZone2;
    s.item = item;
    s.type = "REG_DWORD";
    s.itemValue = "0";
    s.desc = "zone 2";
    return s;
  };
  // 3 differs from the configured 0, so the checks have something to find. Places 1 and 2 only
  // report it and leave the 3; place 3, given index 0, writes the 0.
  reg::writeDword(reg::Root::CurrentUser, kZone2, "1001", 3);
  t_ie_settings s1001 = zoneSetting("1001");
  QCOMPARE((callPlace<CHECK_RESULT, t_ie_settings*>(d, 1, &s1001)), CHECK_NEED_REPAIR);
  QCOMPARE(dword(zone, "1001"), QString("3"));
  QCOMPARE(callPlace<bool>(d, 2), false);
  QCOMPARE((callPlace<CHECK_RESULT, int>(d, 3, 0)), CHECK_REPAIRED);
  QCOMPARE(dword(zone, "1001"), QString("0"));
  reg::writeDword(reg::Root::CurrentUser, kZone2, "1004", 3);
  t_ie_settings s1004 = zoneSetting("1004");
  QCOMPARE((callPlace<CHECK_RESULT, t_ie_settings*>(d, 4, &s1004)), CHECK_REPAIRED);
  QCOMPARE(dword(zone, "1004"), QString("0"));
  auto httpsSite = [](const char* url, const char* type) {
    t_trust_site s;
    s.url = url;
    s.type = type;
    s.protocal = "https";
    return s;
  };
  t_trust_site address = httpsSite("10.1.2.3", "ip");
  QCOMPARE((callPlace<CHECK_RESULT, t_trust_site*>(d, 5, &address)), CHECK_NEED_REPAIR);
  QCOMPARE((callPlace<CHECK_RESULT, int>(d, 6, 0)), CHECK_REPAIRED);
  // The address is stored in a numbered key under Ranges, with the protocol as value name and the
  // zone number 2 as data.
  QCOMPARE(dword(QString(kZoneMap) + "\\Ranges\\Range100", "https"), QString("2"));
  QCOMPARE(callPlace<CHECK_RESULT>(d, 7), CHECK_NORMAL);
  // The list repair answers CHECK_REPAIRED even though the check just before it found the list
  // normal.
  QCOMPARE(callPlace<CHECK_RESULT>(d, 8), CHECK_REPAIRED);
  // Only the repair creates a missing value.
  t_ie_settings s1200 = zoneSetting("1200");
  QCOMPARE((callPlace<CHECK_RESULT, t_ie_settings*>(d, 9, &s1200)), CHECK_REPAIRED);
  QCOMPARE(dword(zone, "1200"), QString("0"));
  t_trust_site domain = httpsSite("www.velmora.test", "domain");
  QCOMPARE((callPlace<CHECK_RESULT, t_trust_site*>(d, 10, &domain)), CHECK_REPAIRED);
  // The host name is split: the domain velmora.test becomes a key and www a key below it.
  QCOMPARE(dword(QString(kZoneMap) + "\\Domains\\velmora.test\\www", "https"), QString("2"));
  // No NetONEX product and no package to install it from; then the product is there.
  QCOMPARE(callPlace<CHECK_RESULT>(d, 11), CHECK_FAILED);
  // The folder alone is enough to turn the answer of place 11 from failed to normal.
  QVERIFY(platform::paths::makeDirs("C:\\Program Files (x86)\\SYAN\\npNetONE"));
  QCOMPARE(callPlace<CHECK_RESULT>(d, 11), CHECK_NORMAL);

  // The driver module, with the suite's driver list and the vendors' setups.
  QVector<t_driver_info> list;
  QCOMPARE((callPlace<bool, QVector<t_driver_info>&>(e, 1, list)), true);
  QCOMPARE(list.size(), 2);
  const t_driver_info rsa = list[0];
  QCOMPARE((callPlace<CHECK_RESULT, t_driver_info>(e, 2, rsa)), CHECK_NEED_REPAIR);
  QCOMPARE((callPlace<bool, QString>(e, 3, kRsa)), false);
  QCOMPARE((callPlace<bool, QString>(e, 4, kRsa)), true);
  // DriverInstall returns while the setup may still be running, so the driver can be checked only
  // after this wait. The uninstall and the CheckAndRepair calls below need the same.
  QVERIFY(driver_folder::waitForOurPrograms());
  QCOMPARE((callPlace<bool, QString>(e, 3, kRsa)), true);
  QCOMPARE((callPlace<CHECK_RESULT, t_driver_info>(e, 2, rsa)), CHECK_NORMAL);
  QCOMPARE((callPlace<bool, QString>(e, 5, kRsa)), true);
  QVERIFY(driver_folder::waitForOurPrograms());
  QCOMPARE((callPlace<bool, QString>(e, 3, kRsa)), false);
  // The list has two entries, so 0 and 1 are valid and 2 is the first index past the end.
  QCOMPARE((callPlace<CHECK_RESULT, int>(e, 6, 2)), CHECK_FAILED);
  QCOMPARE((callPlace<CHECK_RESULT, int>(e, 6, 0)), CHECK_REPAIRED);
  QVERIFY(driver_folder::waitForOurPrograms());
  QCOMPARE((callPlace<bool, QString>(e, 3, kRsa)), true);
  // The overload without an index goes beyond the first entry: the SM2 driver, not installed by
  // any earlier step, is present afterwards.
  QCOMPARE(callPlace<bool>(e, 7), true);
  QVERIFY(driver_folder::waitForOurPrograms());
  QCOMPARE((callPlace<bool, QString>(e, 3, kSm2)), true);
  // Spoils only the provider's registered library path and leaves the installed driver in place,
  // so the check must compare the registry entry too.
  reg::writeString(reg::Root::LocalMachine, std::string(kProviders) + rsa.cspName.toStdString(),
                   "SKFImage Path", "C:\\windows\\SysWOW64\\another.dll");
  QCOMPARE((callPlace<CHECK_RESULT, t_driver_info>(e, 2, rsa)), CHECK_NEED_REPAIR);
  // No wait follows, unlike after an install: this repair must be complete when it returns, since
  // the next check already expects CHECK_NORMAL.
  QCOMPARE((callPlace<CHECK_RESULT, t_driver_info>(e, 8, rsa)), CHECK_REPAIRED);
  QCOMPARE((callPlace<CHECK_RESULT, t_driver_info>(e, 2, rsa)), CHECK_NORMAL);
}

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestModuleSlots)
#include "tst_module_slots.moc"
