// The driver module Estrovel.dll of the suite, loaded by the module host, with the vendors' real
// driver setups in the driver folder beside the program, on machines of the tests' own.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <cstdlib>
#include <memory>

#include "driver_folder.h"
#include "loadclass.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"
#include "tokenstore/token_store.h"
#include "xcommon.h"

namespace reg = platform::reg;

namespace {

const QString kRsa = "vid_096e&pid_0309";
const QString kSm2 = "vid_096e&pid_0310";
const char kUninstall[] = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kProviders[] = "SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\";
const QString kRsaCsp = "Velmora RSA Token CSP v1.0";
const QString kRsaLibrary = "C:\\windows\\SysWOW64\\vrsaskf.dll";

using driver_folder::appDir;
using driver_folder::oursRun;
using driver_folder::waitForOurPrograms;

QString onPc(const QString& windowsPath) {
  return QString::fromStdString(platform::paths::toNative(windowsPath.toStdString()));
}

QVector<t_driver_info> shippedDrivers() {
  QVector<t_driver_info> drivers;
  XCommon::ParseDriversXml(QStringLiteral(VELMORA_SOURCE_DIR "/package/config/driverCfg.xml"),
                           drivers);
  return drivers;
}

// A driver list in the file's own form ("@" for "&" in vidpid).
void writeDriverList(const QVector<t_driver_info>& drivers) {
  QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drivers>\n";
  auto item = [&](const char* name, const QString& value) {
    xml += QString("    <item name=\"%1\" value=\"%2\"/>\n").arg(name, value.toHtmlEscaped());
  };
  for (const t_driver_info& d : drivers) {
    xml += "  <driver>\n";
    item("desc", d.desc);
    item("vidpid", QString(d.vidpid).replace('&', '@'));
    item("setupExe", d.setupExe);
    item("uninstallKey", d.uninstallKey);
    item("processName", d.processName);
    item("cspName", d.cspName);
    item("InstallPath", d.InstallPath);
    item("version", d.version);
    item("quiteCmd", d.quiteCmd);
    item("skfpathx86", d.skfpathx86);
    item("skfpathx64", d.skfpathx64);
    xml += "  </driver>\n";
  }
  xml += "</drivers>\n";
  QDir().mkpath(appDir() + "/config");
  QFile f(appDir() + "/config/driverCfg.xml");
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(xml.toUtf8());
}

QString skfValue() {
  std::string v;
  reg::readString(reg::Root::LocalMachine, std::string(kProviders) + kRsaCsp.toStdString(),
                  "SKFImage Path", &v);
  return QString::fromStdString(v);
}

void installRsaDriver() {
  QCOMPARE(
      platform::process::runAndWait((appDir() + "/driver/VelmoraRsaTokenSetup.exe").toStdString(),
                                    {"/S"}, std::string(), 60000),
      0);
}

void addToken(const QString& serial, bool rsaVendor) {
  tokenstore::NewToken t;
  t.serial = serial.toStdString();
  t.label = "Label " + t.serial;
  t.pid = rsaVendor ? "0309" : "0310";
  t.keyType = rsaVendor ? tokenstore::KeyType::Rsa2048 : tokenstore::KeyType::Sm2;
  t.userPin = "111111";
  t.adminPin = "22222222";
  std::string error;
  if (!tokenstore::addToken(t, &error) || !tokenstore::plug(t.serial, &error)) QFAIL(error.c_str());
}

}  // namespace

class TestEstrovel : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void aDriverInstalledByItsSetupServesItsTokensUntilItIsRemoved();
  void theRepairWaitsForTheSetupItStarted();
  void repairs_data();
  void repairs();
  void uninstallCommands_data();
  void uninstallCommands();
  void theDriverListAndItsLookup();
  void theIndexAndListRepairs();

 private:
  Estrovel* load();

  std::unique_ptr<platform::testing::TempMachine> machine_;
  std::unique_ptr<LoadClass> host_;
};

void TestEstrovel::initTestCase() { QVERIFY(driver_folder::copyFromSuite()); }

void TestEstrovel::cleanupTestCase() {
  QDir(appDir() + "/driver").removeRecursively();
  QFile::remove(appDir() + "/VelmoraRsaTokenSetup.exe");
}

void TestEstrovel::init() {
  // Long enough that a setup is still at work when the module's call returns.
  qputenv("VELMORA_DRIVER_SETUP_DELAY", QByteArray("300"));
  machine_ = std::make_unique<platform::testing::TempMachine>();
  writeDriverList(shippedDrivers());
}

void TestEstrovel::cleanup() {
  QVERIFY(waitForOurPrograms());
  host_.reset();
  machine_.reset();
  QFile::remove(appDir() + "/config/driverCfg.xml");
  qunsetenv("VELMORA_DRIVER_SETUP_DELAY");
}

// A module object with the driver list read, as the assistant and the repair program use it.
Estrovel* TestEstrovel::load() { return driver_folder::loadModule(host_); }

void TestEstrovel::aDriverInstalledByItsSetupServesItsTokensUntilItIsRemoved() {
  // The setups still run when the calls that started them return.
  qputenv("VELMORA_DRIVER_SETUP_DELAY", QByteArray("1000"));
  addToken("R1", true);
  Estrovel* module = load();
  QVERIFY(module);
  QVERIFY(host_->LoadCertModule(QStringLiteral(VELMORA_SUITE_DIR "/Calvessa.dll")));
  Calvessa* certificates = host_->m_certModule;
  const t_driver_info rsa = shippedDrivers()[0];
  auto certList = [&] {
    QVector<t_cert_info> out;
    int err = -1;
    certificates->GetCertList(out, err);
    return out;
  };

  // A fresh PC: the driver is missing and its tokens cannot be reached.
  QVERIFY(!module->CheckDriver(kRsa));
  QCOMPARE(int(module->CheckDriver(rsa)), int(CHECK_NEED_REPAIR));
  QVERIFY(certList().isEmpty());

  // The setup is started and left to run; once it is done the driver is there.
  QVERIFY(module->DriverInstall(kRsa.toUpper()));
  QVERIFY(oursRun());
  QVERIFY(waitForOurPrograms());
  QVERIFY(module->CheckDriver(kRsa));
  QCOMPARE(int(module->CheckDriver(rsa)), int(CHECK_NORMAL));
  QVERIFY(!module->CheckDriver(kSm2));

  // The token's certificates, through the library that the setup installed.
  const QVector<t_cert_info> listed = certList();
  QCOMPARE(listed.size(), 2);
  for (const t_cert_info& c : listed) {
    QCOMPARE(c.devSerial, QString("R1"));
    QCOMPARE(c.cspName, kRsaCsp);
    QCOMPARE(c.skfPath, kRsaLibrary);
  }
  QCOMPARE(listed[0].kind, 0);
  QCOMPARE(listed[1].kind, 1);
  QFile installed(onPc(kRsaLibrary)), package(appDir() + "/driver/VelmoraRsaToken/vrsaskf.dll");
  QVERIFY(installed.open(QIODevice::ReadOnly) && package.open(QIODevice::ReadOnly));
  QCOMPARE(installed.readAll(), package.readAll());

  // The uninstaller of the driver's entry takes all of it away again.
  QVERIFY(module->DriverUnInstall(kRsa));
  QVERIFY(oursRun());
  QVERIFY(waitForOurPrograms());
  QVERIFY(!module->CheckDriver(kRsa));
  QCOMPARE(int(module->CheckDriver(rsa)), int(CHECK_NEED_REPAIR));
  QVERIFY(certList().isEmpty());
  QVERIFY(!QFile::exists(onPc(kRsaLibrary)));
  QVERIFY(!QFile::exists(onPc("C:\\Program Files (x86)\\Velmora RSA Token")));
  QVERIFY(!reg::keyExists(reg::Root::LocalMachine, std::string(kUninstall) + "VelmoraRsaToken"));
  // Nothing left to uninstall.
  QVERIFY(!module->DriverUnInstall(kRsa));
}

void TestEstrovel::theRepairWaitsForTheSetupItStarted() {
  // Longer than the five seconds a search by name would have waited.
  qputenv("VELMORA_DRIVER_SETUP_DELAY", QByteArray("6000"));
  Estrovel* module = load();
  QVERIFY(module);
  const t_driver_info rsa = shippedDrivers()[0];
  QCOMPARE(int(module->RepairDriver(rsa)), int(CHECK_REPAIRED));
  // It answered once the setup was done, and the driver is there.
  QVERIFY(!oursRun());
  QVERIFY(module->CheckDriver(kRsa));
  QCOMPARE(int(module->CheckDriver(rsa)), int(CHECK_NORMAL));
  QCOMPARE(skfValue(), kRsaLibrary);
}

void TestEstrovel::repairs_data() {
  QTest::addColumn<QString>("setupExe");
  // fresh, installed, other library, no csp; not elevated at the end: without administrator rights
  QTest::addColumn<QString>("before");
  QTest::addColumn<int>("result");
  QTest::addColumn<bool>("installed");

  QTest::newRow("a fresh PC") << "VelmoraRsaTokenSetup.exe"
                              << "fresh" << int(CHECK_REPAIRED) << true;
  // The configured setup does not exist: nothing may have been started.
  QTest::newRow("installed and in order") << "NoSuchSetup.exe"
                                          << "installed" << int(CHECK_NORMAL) << true;
  QTest::newRow("installed, the CSP names another library")
      << "NoSuchSetup.exe"
      << "other library" << int(CHECK_REPAIRED) << true;
  QTest::newRow("installed, the CSP's entry gone") << "VelmoraRsaTokenSetup.exe"
                                                   << "no csp" << int(CHECK_REPAIRED) << true;
  // Mended: the registry entries alone do not make a driver; its setup brings the library back.
  QTest::newRow("installed, its token library deleted")
      << "VelmoraRsaTokenSetup.exe"
      << "library gone" << int(CHECK_REPAIRED) << true;
  // Neither the setup nor the library path may be written: no repair.
  QTest::newRow("installed, another library, no administrator rights")
      << "NoSuchSetup.exe"
      << "other library, not elevated" << int(CHECK_FAILED) << true;
  QTest::newRow("the setup is missing") << "NoSuchSetup.exe"
                                        << "fresh" << int(CHECK_FAILED) << false;
  QTest::newRow("the setup ran but could not install")
      << "VelmoraRsaTokenSetup.exe"
      << "not elevated" << int(CHECK_FAILED) << false;
  // A copy of the setup lies outside the driver folder, where these names reach.
  QTest::newRow("a setup up one folder") << "..\\VelmoraRsaTokenSetup.exe"
                                         << "fresh" << int(CHECK_FAILED) << false;
  QTest::newRow("a setup up one folder, forward") << "../VelmoraRsaTokenSetup.exe"
                                                  << "fresh" << int(CHECK_FAILED) << false;
  QTest::newRow("a setup by its full path") << appDir() + "/VelmoraRsaTokenSetup.exe"
                                            << "fresh" << int(CHECK_FAILED) << false;
}

void TestEstrovel::repairs() {
  QFETCH(QString, setupExe);
  QFETCH(QString, before);
  QFETCH(int, result);
  QFETCH(bool, installed);
  QFile::remove(appDir() + "/VelmoraRsaTokenSetup.exe");
  QVERIFY(QFile::copy(appDir() + "/driver/VelmoraRsaTokenSetup.exe",
                      appDir() + "/VelmoraRsaTokenSetup.exe"));
  QFile::setPermissions(appDir() + "/VelmoraRsaTokenSetup.exe",
                        QFile(appDir() + "/driver/VelmoraRsaTokenSetup.exe").permissions());
  if (before != "fresh" && before != "not elevated") installRsaDriver();
  if (before.startsWith("other library"))
    reg::writeString(reg::Root::LocalMachine, std::string(kProviders) + kRsaCsp.toStdString(),
                     "SKFImage Path", "C:\\windows\\SysWOW64\\another.dll");
  if (before == "no csp")
    reg::deleteTree(reg::Root::LocalMachine, std::string(kProviders) + kRsaCsp.toStdString());
  if (before == "library gone") QVERIFY(QFile::remove(onPc(kRsaLibrary)));
  QVector<t_driver_info> drivers = shippedDrivers();
  drivers[0].setupExe = setupExe;
  writeDriverList(drivers);
  Estrovel* module = load();
  QVERIFY(module);
  if (before == "library gone") {
    QVERIFY(!module->CheckDriver(kRsa));
    QCOMPARE(int(module->CheckDriver(drivers[0])), int(CHECK_NEED_REPAIR));
  }
  if (before.endsWith("not elevated")) {
    platform::machine::Facts f = platform::machine::facts();
    f.elevated = false;
    QVERIFY(platform::machine::writeFacts(f));
  }

  QCOMPARE(int(module->RepairDriver(drivers[0])), result);
  QVERIFY(!oursRun());
  QCOMPARE(module->CheckDriver(kRsa), installed);
  if (installed && result != int(CHECK_FAILED))
    QCOMPARE(int(module->CheckDriver(drivers[0])), int(CHECK_NORMAL));
  // The install operation starts the configured setup when it lies in the driver folder.
  QCOMPARE(module->DriverInstall(kRsa), setupExe == "VelmoraRsaTokenSetup.exe");
}

void TestEstrovel::uninstallCommands_data() {
  QTest::addColumn<QString>("command");  // null: no UninstallString
  QTest::addColumn<bool>("started");

  const QString uninstaller = "C:\\Program Files (x86)\\Velmora RSA Token\\vrsauninst.exe";
  QTest::newRow("the quoted program and its argument") << "\"" + uninstaller + "\" /remove" << true;
  QTest::newRow("the program alone, with blanks in its path") << uninstaller << true;
  QTest::newRow("a program that is not there")
      << "\"C:\\Program Files (x86)\\Velmora RSA Token\\gone.exe\" /remove" << false;
  QTest::newRow("no uninstall command") << QString() << false;
}

void TestEstrovel::uninstallCommands() {
  QFETCH(QString, command);
  QFETCH(bool, started);
  installRsaDriver();
  const std::string entry = std::string(kUninstall) + "VelmoraRsaToken";
  reg::Key key;
  QCOMPARE(reg::openKey(reg::Root::LocalMachine, entry, reg::Access::All, &key), 0L);
  if (command.isNull())
    reg::deleteValue(key, "UninstallString");
  else
    reg::setValue(key, "UninstallString", reg::Value::sz(command.toStdString()));
  Estrovel* module = load();
  QVERIFY(module);

  QCOMPARE(module->DriverUnInstall(kRsa), started);
  QVERIFY(waitForOurPrograms());
  QCOMPARE(module->CheckDriver(kRsa), !started);
}

void TestEstrovel::theDriverListAndItsLookup() {
  Estrovel* module = load();
  QVERIFY(module);
  installRsaDriver();
  // Each read appends the whole list; the module keeps it once.
  QVector<t_driver_info> list;
  QVERIFY(module->GetDriverCfgList(list));
  QVERIFY(module->GetDriverCfgList(list));
  QCOMPARE(list.size(), 4);
  QCOMPARE(list[0].vidpid, kRsa);
  QCOMPARE(list[2].vidpid, kRsa);
  QVERIFY(module->CheckDriver(kRsa.toUpper()));

  // The first of two entries with one id decides.
  QVector<t_driver_info> twice = shippedDrivers();
  twice.prepend(twice[0]);
  twice[0].uninstallKey = "NotInstalled";
  writeDriverList(twice);
  QVERIFY(module->GetDriverCfgList(list));
  QVERIFY(!module->CheckDriver(kRsa));

  // An entry without an id serves no token, and an empty id finds no entry, although the
  // driver that the entry describes is installed.
  QVector<t_driver_info> noId = shippedDrivers();
  noId[0].vidpid.clear();
  writeDriverList(noId);
  QVERIFY(module->GetDriverCfgList(list));
  QVERIFY(!module->CheckDriver(QString()));
  QVERIFY(!module->CheckDriver(kRsa));
  QCOMPARE(int(module->CheckDriver(noId[0])), int(CHECK_NEED_REPAIR));
  QVERIFY(!module->DriverInstall(QString()));
  QVERIFY(!module->DriverUnInstall(QString()));
  QCOMPARE(int(module->RepairDriver(noId[0])), int(CHECK_FAILED));
  QCOMPARE(int(module->CheckAndRepair(0)), int(CHECK_FAILED));
  QVERIFY(!oursRun());

  // Without a driver list the module knows no driver; the caller's list stays as it was.
  QFile::remove(appDir() + "/config/driverCfg.xml");
  const int had = list.size();
  QVERIFY(!module->GetDriverCfgList(list));
  QCOMPARE(list.size(), had);
  QVERIFY(!module->CheckDriver(kSm2));
  QCOMPARE(int(module->CheckAndRepair(0)), int(CHECK_FAILED));
  QVERIFY(module->CheckAndRepair());
}

void TestEstrovel::theIndexAndListRepairs() {
  Estrovel* module = load();
  QVERIFY(module);
  QCOMPARE(int(module->CheckAndRepair(-1)), int(CHECK_FAILED));
  QCOMPARE(int(module->CheckAndRepair(2)), int(CHECK_FAILED));
  // The setup is started, not waited for.
  QCOMPARE(int(module->CheckAndRepair(0)), int(CHECK_REPAIRED));
  QVERIFY(waitForOurPrograms());
  QCOMPARE(int(module->CheckAndRepair(0)), int(CHECK_NORMAL));
  // The whole list: the SM2 vendor's setup is started for its missing driver.
  QVERIFY(module->CheckAndRepair());
  QVERIFY(waitForOurPrograms());
  QVERIFY(module->CheckDriver(kSm2));

  // A setup that cannot be started is no repair.
  QVector<t_driver_info> drivers = shippedDrivers();
  drivers[1].setupExe = "NoSuchSetup.exe";
  drivers[1].uninstallKey = "NotInstalled";
  writeDriverList(drivers);
  module = load();
  QVERIFY(module);
  QCOMPARE(int(module->CheckAndRepair(1)), int(CHECK_FAILED));
  QVERIFY(!module->CheckAndRepair());
}

QTEST_GUILESS_MAIN(TestEstrovel)
#include "tst_estrovel.moc"
