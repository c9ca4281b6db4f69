// The NetONEX product installed from the suite's package, and the control library repaired in
// the system folder, with the emulated PC's real installer and registration tool.
#include <sys/resource.h>

#include <QtTest>
#include <csignal>
#include <memory>

#include "platform/com/runtime.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "xcommon.h"
#include "xcommon_env_support.h"

using xcommon_test::EnvFixture;
namespace reg = platform::reg;

namespace {

const char kMainClass[] =
    "SOFTWARE\\Classes\\CLSID\\{708BF7F9-F179-42A4-B5F9-9A409F8B247B}\\InprocServer32";
const char kMainClassId[] = "{708BF7F9-F179-42A4-B5F9-9A409F8B247B}";
const char kSystemLibrary[] = "C:\\windows\\syswow64\\NetONEX.dll";

QString registeredPath() {
  std::string path;
  reg::readString(reg::Root::LocalMachine, kMainClass, "", &path);
  return QString::fromStdString(path);
}

// Whether a program can create the control's main object now, as a web page's host would.
bool controlActivates() {
  namespace com = platform::com;
  com::CLSID clsid{};
  if (com::CLSIDFromString(kMainClassId, &clsid) != com::S_OK) return false;
  com::CoInitialize(nullptr);
  void* object = nullptr;
  const com::HRESULT hr =
      com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, com::IID_IUnknown, &object);
  if (object) static_cast<com::IUnknown*>(object)->Release();
  com::CoUninitialize();
  return hr == com::S_OK;
}

QByteArray suiteControl() {
  return EnvFixture::readFile(QStringLiteral(VELMORA_SUITE_DIR "/control/NetONEX.dll"));
}

}  // namespace

class TestXCommonCheckControls : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void netonexProductInstalledFromTheShippedPackage();
  void productBelowProgramFilesX86();
  void controlLibraryParkedCopiedAndRegistered();
  void busyParkingNameGivesTheNextOne();
  void missingShippedCopyLeavesTheInstalledLibrary();
  void failedCopyPutsTheInstalledLibraryBack();
  void libraryThatDoesNotRegister();
  void failedRepairKeepsTheWorkingControl();

 private:
  std::unique_ptr<EnvFixture> f_;
};

void TestXCommonCheckControls::init() {
  f_ = std::make_unique<EnvFixture>();
  f_->installSystemTools();
}

void TestXCommonCheckControls::cleanup() { f_.reset(); }

void TestXCommonCheckControls::netonexProductInstalledFromTheShippedPackage() {
  QVERIFY(!XCommon::CheckSyan());
  // Without the package nothing is started.
  QVERIFY(!XCommon::InstallSyan());

  QVERIFY(EnvFixture::shipFromSuite("control/netonex.msi"));
  QVERIFY(EnvFixture::shipFromSuite("control/NetONEX.dll"));
  QVERIFY(XCommon::InstallSyan());
  // The shell hands the package to msiexec.exe /i ... /qn, which is not waited for.
  QVERIFY(xcommon_test::waitUntil([] { return XCommon::CheckSyan(); }));
  // A 32-bit product on a 64-bit PC.
  const QString folder = EnvFixture::onPc("C:\\Program Files (x86)\\SYAN\\npNetONE");
  QVERIFY(xcommon_test::waitUntil(
      [&] { return EnvFixture::readFile(folder + "/NetONEX.dll") == suiteControl(); }));
  QVERIFY(!QFileInfo::exists(EnvFixture::onPc("C:\\Program Files\\SYAN")));
  QVERIFY(xcommon_test::waitUntil([] {
    return reg::keyExists(reg::Root::LocalMachine,
                          "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                          "{5C2E8F3A-7B41-4D9E-A06C-3F1B2D4E6A80}");
  }));
}

void TestXCommonCheckControls::productBelowProgramFilesX86() {
  QVERIFY(QDir().mkpath(EnvFixture::onPc("C:\\Program Files (x86)\\SYAN\\npNetONE")));
  QVERIFY(XCommon::CheckSyan());
  QVERIFY(QDir(EnvFixture::onPc("C:\\Program Files (x86)\\SYAN")).removeRecursively());
  // A file of that name counts too.
  EnvFixture::writeFile(EnvFixture::onPc("C:\\Program Files\\SYAN\\npNetONE"), "x");
  QVERIFY(XCommon::CheckSyan());
}

void TestXCommonCheckControls::controlLibraryParkedCopiedAndRegistered() {
  QVERIFY(EnvFixture::shipFromSuite("control/NetONEX.dll"));
  // Not there at all: copied and registered.
  QVERIFY(XCommon::RepairControlDll("NetONEX.dll"));
  QCOMPARE(EnvFixture::readFile(EnvFixture::onPc(kSystemLibrary)), suiteControl());
  QCOMPARE(registeredPath(), QString(kSystemLibrary));

  // A damaged library is parked beside the fresh copy.
  EnvFixture::writeFile(EnvFixture::onPc(kSystemLibrary), "damaged");
  reg::deleteTree(reg::Root::LocalMachine,
                  "SOFTWARE\\Classes\\CLSID\\{708BF7F9-F179-42A4-B5F9-9A409F8B247B}");
  QVERIFY(XCommon::RepairControlDll("NetONEX.dll"));
  QCOMPARE(EnvFixture::readFile(EnvFixture::onPc(kSystemLibrary)), suiteControl());
  QCOMPARE(EnvFixture::readFile(EnvFixture::onPc(QString(kSystemLibrary) + "_CheckTmp")),
           QByteArray("damaged"));
  QCOMPARE(registeredPath(), QString(kSystemLibrary));

  // On a 32-bit PC the system folder is System32.
  platform::machine::Facts facts = platform::machine::facts();
  facts.is64Bit = false;
  platform::machine::writeFacts(facts);
  QVERIFY(XCommon::RepairControlDll("NetONEX.dll"));
  QCOMPARE(registeredPath(), QString("C:\\windows\\system32\\NetONEX.dll"));
}

void TestXCommonCheckControls::busyParkingNameGivesTheNextOne() {
  QVERIFY(EnvFixture::shipFromSuite("control/NetONEX.dll"));
  EnvFixture::writeFile(EnvFixture::onPc(kSystemLibrary), "old");
  // A parking name that cannot be deleted (here a folder that is not empty).
  const QString busy = EnvFixture::onPc(QString(kSystemLibrary) + "_CheckTmp");
  EnvFixture::writeFile(busy + "/inside", "x");
  QVERIFY(XCommon::RepairControlDll("NetONEX.dll"));
  QCOMPARE(EnvFixture::readFile(busy + "0"), QByteArray("old"));
  QVERIFY(QFileInfo::exists(busy + "/inside"));
  // The older parked file of the free name is replaced.
  EnvFixture::writeFile(EnvFixture::onPc(kSystemLibrary), "older");
  QVERIFY(XCommon::RepairControlDll("NetONEX.dll"));
  QCOMPARE(EnvFixture::readFile(busy + "0"), QByteArray("older"));
}

void TestXCommonCheckControls::missingShippedCopyLeavesTheInstalledLibrary() {
  EnvFixture::writeFile(EnvFixture::onPc(kSystemLibrary), "installed");
  QVERIFY(!XCommon::RepairControlDll("NetONEX.dll"));
  QCOMPARE(EnvFixture::readFile(EnvFixture::onPc(kSystemLibrary)), QByteArray("installed"));
  QVERIFY(!QFileInfo::exists(EnvFixture::onPc(QString(kSystemLibrary) + "_CheckTmp")));
}

void TestXCommonCheckControls::failedCopyPutsTheInstalledLibraryBack() {
  EnvFixture::writeFile(EnvFixture::onPc(kSystemLibrary), "installed");
  f_->writeFile(f_->appDir() + "/control/NetONEX.dll", QByteArray(256 * 1024, 'x'));
  // A disk that takes no file of the shipped library's size: this process may write at most
  // 64 KiB to a file while the repair runs.
  rlimit old{};
  QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool repaired = XCommon::RepairControlDll("NetONEX.dll");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  QVERIFY(!repaired);
  QCOMPARE(EnvFixture::readFile(EnvFixture::onPc(kSystemLibrary)), QByteArray("installed"));
  QVERIFY(!QFileInfo::exists(EnvFixture::onPc(QString(kSystemLibrary) + "_CheckTmp")));
}

void TestXCommonCheckControls::libraryThatDoesNotRegister() {
  f_->writeFile(f_->appDir() + "/control/NetONEX.dll", "no library at all");
  QVERIFY(!XCommon::RepairControlDll("NetONEX.dll"));
  QVERIFY(registeredPath().isEmpty());
  // Nothing worked before, and the broken copy is not left behind either.
  QVERIFY(!QFileInfo::exists(EnvFixture::onPc(kSystemLibrary)));
}

void TestXCommonCheckControls::failedRepairKeepsTheWorkingControl() {
  // A working control, installed and registered by a repair from the good shipped copy.
  QVERIFY(EnvFixture::shipFromSuite("control/NetONEX.dll"));
  QVERIFY(XCommon::RepairControlDll("NetONEX.dll"));
  QVERIFY(controlActivates());

  // The shipped copy breaks: the repair fails and the PC keeps its control.
  f_->writeFile(f_->appDir() + "/control/NetONEX.dll", "no library at all");
  QVERIFY(!XCommon::RepairControlDll("NetONEX.dll"));
  QCOMPARE(EnvFixture::readFile(EnvFixture::onPc(kSystemLibrary)), suiteControl());
  QVERIFY(!QFileInfo::exists(EnvFixture::onPc(QString(kSystemLibrary) + "_CheckTmp")));
  QCOMPARE(registeredPath(), QString(kSystemLibrary));
  QVERIFY(controlActivates());
}

QTEST_GUILESS_MAIN(TestXCommonCheckControls)
#include "tst_xcommon_check_controls.moc"
