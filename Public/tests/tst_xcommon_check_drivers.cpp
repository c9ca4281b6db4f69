// The CSPs' SKF libraries and the token watcher's uninstaller, on the emulated PC's registry and
// with its real installer.
#include <QtTest>
#include <memory>

#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "xcommon.h"
#include "xcommon_env_support.h"

using xcommon_test::EnvFixture;
namespace reg = platform::reg;

namespace {

const char kCsp[] = "Velmora RSA Token CSP v1.0";
const char kServiceCode[] = "{3226E63B-5199-44A3-AA18-6E9A683CB59A}";

// On a 64-bit PC the provider is looked up in the WOW6432Node branch, on a 32-bit PC directly
// below SOFTWARE. Passing the negated flag gives the branch that the current PC must ignore.
std::string providerKey(bool is64) {
  return std::string(is64 ? "SOFTWARE\\WOW6432Node\\" : "SOFTWARE\\") +
         "Microsoft\\Cryptography\\Defaults\\Provider\\" + kCsp;
}

// Reads the facts, changes one and writes them all back, so the rest of the emulated PC's
// description stays as the fixture left it. It has to run before the XCommon calls whose result
// depends on the bitness.
void setBitness(bool is64) {
  platform::machine::Facts f = platform::machine::facts();
  f.is64Bit = is64;
  platform::machine::writeFacts(f);
}

// Both paths name the same file in different folders, so a result shows which one was chosen:
// skfpathx64 on a 64-bit PC, skfpathx86 on a 32-bit one. Each call returns a new object, which a
// test may alter freely.
t_driver_info driver() {
  t_driver_info d;
  d.cspName = kCsp;
  d.skfpathx86 = "C:\\windows\\system32\\vrsaskf.dll";
  d.skfpathx64 = "C:\\Windows\\SysWOW64\\vrsaskf.dll";
  return d;
}

// The read's result is dropped and the string starts empty, so a missing value and an empty one
// look the same to the caller.
QString skfValue(bool is64) {
  std::string v;
  reg::readString(reg::Root::LocalMachine, providerKey(is64), "SKFImage Path", &v);
  return QString::fromStdString(v);
}

}  // namespace

class TestXCommonCheckDrivers : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init and cleanup around each data row, not just each test function, so a row
  // never sees the fixture object of the row before. Cleanup also runs after a failed QVERIFY,
  // which merely returns from the test function.
  void init();
  void cleanup();

  void cspNamesALibrary_data();
  void cspNamesALibrary();
  void configuredLibraryCheckedAndRepaired_data();
  void configuredLibraryCheckedAndRepaired();
  void skfLibraryPathOfACsp();
  void tokenWatcherRemovedByItsUninstallEntry();
  void uninstallerThatCannotStart();

 private:
  std::unique_ptr<EnvFixture> f_;
};

void TestXCommonCheckDrivers::init() { f_ = std::make_unique<EnvFixture>(); }

void TestXCommonCheckDrivers::cleanup() { f_.reset(); }

void TestXCommonCheckDrivers::cspNamesALibrary_data() {
  QTest::addColumn<bool>("is64");
  QTest::addColumn<bool>("registered");
  QTest::addColumn<QString>("newName");  // "SKFImage Path"
  QTest::addColumn<QString>("oldName");  // "SKFImagePath"
  // The check results travel as int, a type the test data table already knows, and are cast back
  // the same way when compared.
  QTest::addColumn<int>("check");
  QTest::addColumn<bool>("exists");

  // The two expectations differ on purpose: a CSP without a key needs no repair, yet it has no
  // library either.
  QTest::newRow("unregistered CSP is in order") << true << false << ""
                                                << "" << int(CHECK_NORMAL) << false;
  QTest::newRow("names a library") << true << true << "C:\\a.dll"
                                   << "" << int(CHECK_NORMAL) << true;
  // The newer value is written as an empty string rather than left out, so this row shows that an
  // empty newer value falls back to the older one.
  QTest::newRow("only the older value") << true << true << ""
                                        << "C:\\b.dll" << int(CHECK_NORMAL) << true;
  QTest::newRow("names none") << true << true << ""
                              << "" << int(CHECK_NEED_REPAIR) << false;
  // Here WOW6432Node does hold a library, C:\other.dll, written by the test body. Reading that
  // branch by mistake would give CHECK_NORMAL and true.
  QTest::newRow("32-bit PC, no WOW6432Node") << false << true << ""
                                             << "" << int(CHECK_NEED_REPAIR) << false;
}

void TestXCommonCheckDrivers::cspNamesALibrary() {
  QFETCH(bool, is64);
  QFETCH(bool, registered);
  QFETCH(QString, newName);
  QFETCH(QString, oldName);
  QFETCH(int, check);
  QFETCH(bool, exists);
  setBitness(is64);
  // The other branch names a library, which must not count.
  reg::writeString(reg::Root::LocalMachine, providerKey(!is64), "SKFImage Path", "C:\\other.dll");
  if (registered) {
    reg::writeString(reg::Root::LocalMachine, providerKey(is64), "SKFImage Path",
                     newName.toStdString());
    reg::writeString(reg::Root::LocalMachine, providerKey(is64), "SKFImagePath",
                     oldName.toStdString());
  }
  QCOMPARE(int(XCommon::CheckSKFImagePath(kCsp)), check);
  // The list names only a CSP called "x", so the answer for kCsp comes from the registry. The test
  // never creates C:\a.dll or C:\b.dll: being named is enough here, the file is not looked for.
  f_->writeFile(f_->appDir() + "/config/driverCfg.xml",
                "<drivers><driver><item name=\"cspName\" value=\"x\"/></driver></drivers>");
  QCOMPARE(XCommon::CheckDriverSKFDllIsExist(kCsp), exists);
  // An empty CSP name passes in every row, even in those where kCsp has no library.
  QVERIFY(XCommon::CheckDriverSKFDllIsExist(QString()));
}

void TestXCommonCheckDrivers::configuredLibraryCheckedAndRepaired_data() {
  QTest::addColumn<bool>("is64");
  QTest::addColumn<QString>("value");  // null: no value at all
  QTest::addColumn<int>("check");
  QTest::addColumn<int>("repair");
  QTest::addColumn<QString>("after");
  QTest::addColumn<bool>("libraryOnPc");  // the configured library's file is there

  const QString x64 = "C:\\Windows\\SysWOW64\\vrsaskf.dll";
  // The value expected afterwards keeps its own letter case, which shows that a match is left
  // alone and not rewritten in the configured spelling.
  QTest::newRow("same library, other letter case")
      << true << "c:\\windows\\syswow64\\VRSASKF.DLL" << int(CHECK_NORMAL) << int(CHECK_NORMAL)
      << "c:\\windows\\syswow64\\VRSASKF.DLL" << true;
  QTest::newRow("no value") << true << QString() << int(CHECK_NEED_REPAIR) << int(CHECK_REPAIRED)
                            << x64 << true;
  QTest::newRow("empty value") << true << "" << int(CHECK_NEED_REPAIR) << int(CHECK_REPAIRED) << x64
                               << true;
  // Mended: the repair puts the configured library in place of another one, so the next check
  // passes instead of asking for the same repair again.
  QTest::newRow("another library") << true << "C:\\Windows\\SysWOW64\\other.dll"
                                   << int(CHECK_NEED_REPAIR) << int(CHECK_REPAIRED) << x64 << true;
  QTest::newRow("32-bit PC") << false << "C:\\other.dll" << int(CHECK_NEED_REPAIR)
                             << int(CHECK_REPAIRED) << "C:\\windows\\system32\\vrsaskf.dll" << true;
  // Mended: without the configured library's file the CSP is not pointed at it; the driver
  // has to be installed again.
  QTest::newRow("configured library missing, no value")
      << true << QString() << int(CHECK_NEED_REPAIR) << int(CHECK_FAILED) << "" << false;
  // The right path alone is not enough: with the file gone the check asks for a repair, the repair
  // fails, and the value stays as it was.
  QTest::newRow("configured library missing, value already names it")
      << true << x64 << int(CHECK_NEED_REPAIR) << int(CHECK_FAILED) << x64 << false;
}

void TestXCommonCheckDrivers::configuredLibraryCheckedAndRepaired() {
  QFETCH(bool, is64);
  QFETCH(QString, value);
  QFETCH(int, check);
  QFETCH(int, repair);
  QFETCH(QString, after);
  QFETCH(bool, libraryOnPc);
  setBitness(is64);
  if (libraryOnPc)
    f_->writeFile(EnvFixture::onPc(is64 ? driver().skfpathx64 : driver().skfpathx86), "library");
  // The key is created even when the row has no value. Without it the CSP would count as
  // unregistered and the check would report CHECK_NORMAL instead of CHECK_NEED_REPAIR.
  reg::Key key;
  QCOMPARE(reg::createKey(reg::Root::LocalMachine, providerKey(is64), &key), 0L);
  // A null QString means that no value is written, while "" is not null and writes an empty one.
  // Testing isEmpty() here would merge the two rows.
  if (!value.isNull()) reg::setValue(key, "SKFImage Path", reg::Value::sz(value.toStdString()));

  // The check comes first because the repair may change the value it judges.
  QCOMPARE(int(XCommon::CheckSKFImagePathEx(driver())), check);
  QCOMPARE(int(XCommon::CheckAndRepairSKFPath(driver())), repair);
  QCOMPARE(skfValue(is64), after);
  // After a failed repair the library is still missing, so the second pass below, which expects
  // everything in order, does not apply.
  if (repair == CHECK_FAILED) return;
  QCOMPARE(XCommon::CheckSKFImagePathEx(driver()), CHECK_NORMAL);
  QCOMPARE(XCommon::CheckAndRepairSKFPath(driver()), CHECK_NORMAL);
}

void TestXCommonCheckDrivers::skfLibraryPathOfACsp() {
  // Nothing configured for this machine: in order, and no empty path is ever written.
  t_driver_info none = driver();
  // The bitness is not set in this test, so it relies on the fixture's PC being 64-bit: clearing
  // skfpathx64 alone leaves nothing configured, though skfpathx86 is still filled.
  none.skfpathx64.clear();
  reg::writeString(reg::Root::LocalMachine, providerKey(true), "SKFImage Path", "C:\\kept.dll");
  QCOMPARE(XCommon::CheckSKFImagePathEx(none), CHECK_NORMAL);
  QCOMPARE(XCommon::CheckAndRepairSKFPath(none), CHECK_NORMAL);
  QCOMPARE(skfValue(true), QString("C:\\kept.dll"));
  // The configured library's file makes an installed driver; with none configured there is
  // nothing to look for.
  QVERIFY(XCommon::CheckDriverSKFLibraryFile(none));
  // The registry names C:\kept.dll throughout, so the change from false to true comes from the
  // file alone.
  QVERIFY(!XCommon::CheckDriverSKFLibraryFile(driver()));
  f_->writeFile(EnvFixture::onPc(driver().skfpathx64), "library");
  QVERIFY(XCommon::CheckDriverSKFLibraryFile(driver()));
  QVERIFY(QFile::remove(EnvFixture::onPc(driver().skfpathx64)));

  // An unregistered CSP is in order for the check; the repair cannot write it.
  t_driver_info other = driver();
  other.cspName = "No Such CSP";
  QCOMPARE(XCommon::CheckSKFImagePathEx(other), CHECK_NORMAL);
  QCOMPARE(XCommon::CheckAndRepairSKFPath(other), CHECK_FAILED);

  // The path is read from the CSP; the driver list only has to be readable.
  QString path = "stale";
  // Without the driver list the call fails, and it still clears the caller's string, so "stale"
  // does not survive.
  QVERIFY(!XCommon::GetSkfDllFilePath(kCsp, path));
  QCOMPARE(path, QString());
  f_->writeFile(f_->appDir() + "/config/driverCfg.xml", "<drivers/>");
  QVERIFY(XCommon::GetSkfDllFilePath(kCsp, path));
  QCOMPARE(path, QString("C:\\kept.dll"));
  // True means only that the list could be read. A CSP without a library also gives true, with an
  // empty path, so a caller has to look at the path as well.
  QVERIFY(XCommon::GetSkfDllFilePath("No Such CSP", path));
  QCOMPARE(path, QString());
}

void TestXCommonCheckDrivers::tokenWatcherRemovedByItsUninstallEntry() {
  // The token watcher installed by the PC's installer, which records "MsiExec.exe /X{...}" as
  // its uninstall command.
  f_->installSystemTools();
  f_->writeFile(f_->scratch("media/VelmoraService.exe"), "watcher");
  // The package is plain text in sections, and its [Files] entry refers to the watcher file
  // written beside it. ProgramFilesFolder leads to Program Files (x86), where the installed file
  // is expected below.
  const QString package = f_->writeFile(
      f_->scratch("media/VelmoraService.msi"),
      QByteArray("[Product]\r\nProductCode=") + kServiceCode +
          "\r\nProductName=VelmoraService\r\nProductVersion=1.0\r\nManufacturer=Velmora\r\n"
          "[Directories]\r\nTARGETDIR=[ProgramFilesFolder]Velmora\\VelmoraService\r\n"
          "[Files]\r\nVelmoraService.exe=VelmoraService.exe\r\n");
  // This run is waited for, so the file and the uninstall entry can be checked at once. The
  // removal further down is polled instead.
  QCOMPARE(
      platform::process::runAndWait(VELMORA_STANDINS_DIR "/msiexec.exe",
                                    {"/i", package.toStdString(), "/qn"}, std::string(), 30000),
      0);
  const QString installed =
      EnvFixture::onPc("C:\\Program Files (x86)\\Velmora\\VelmoraService\\VelmoraService.exe");
  QVERIFY(QFileInfo::exists(installed));
  QCOMPARE(XCommon::getVelmoraServiceUninstall(), QString("MsiExec.exe /X") + kServiceCode);

  QVERIFY(XCommon::UninstallVelmoraService());
  QVERIFY(xcommon_test::waitUntil([&] { return !QFileInfo::exists(installed); }));
  // The file and the registry entry are polled separately, since one may vanish before the other.
  // The entry must be gone before the last call, which would otherwise find a command to run.
  QVERIFY(xcommon_test::waitUntil([] { return XCommon::getVelmoraServiceUninstall().isEmpty(); }));
  // Nothing left to run.
  QVERIFY(!XCommon::UninstallVelmoraService());
}

void TestXCommonCheckDrivers::uninstallerThatCannotStart() {
  // The quotes keep a path with blanks together as one program name, and that program does not
  // exist on the PC. The null and the blank command below name no program at all.
  QVERIFY(!XCommon::RunUninstaller("\"C:\\Program Files\\Gone\\uninst.exe\""));
  QVERIFY(!XCommon::RunUninstaller(QString()));
  QVERIFY(!XCommon::RunUninstaller("   "));
}

QTEST_GUILESS_MAIN(TestXCommonCheckDrivers)
#include "tst_xcommon_check_drivers.moc"
