// The driver table of the settings page over the suite's driver module, with the vendors' driver
// setups in the driver folder beside the program, on machines of the test's own.
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <memory>

#include "driver_folder.h"
#include "loadclass.h"
#include "pages/driveropritem.h"
#include "pages/drivertabledlg.h"
#include "pages/settingtopdlg.h"
#include "pages_test_support.h"
#include "platform/process.h"
#include "platform/testing/temp_machine.h"
#include "velmora_modules.h"

namespace {

const QString kRsa = "vid_096e&pid_0309";
const QString kSm2 = "vid_096e&pid_0310";

QByteArray Shipped() {
  return pagestest::ReadFile(VELMORA_SOURCE_DIR "/package/config/driverCfg.xml");
}

// What row `row` offers: "安装" or "卸载", and whether it can be pressed.
QString Offer(DriverTableDlg& table, int row) {
  auto* cell = qobject_cast<DriverOprItem*>(table.Table()->cellWidget(row, 2));
  if (!cell) return "no cell";
  const bool install = !cell->InstallButton()->isHidden();
  const bool uninstall = !cell->UninstallButton()->isHidden();
  if (install == uninstall) return "both or none";
  QPushButton* shown = install ? cell->InstallButton() : cell->UninstallButton();
  return shown->text() + (shown->isEnabled() ? "" : " (busy)");
}

QPushButton* Shown(DriverTableDlg& table, int row) {
  auto* cell = qobject_cast<DriverOprItem*>(table.Table()->cellWidget(row, 2));
  return cell->InstallButton()->isHidden() ? cell->UninstallButton() : cell->InstallButton();
}

}  // namespace

class TestDriverTable : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();

  void theRowsFollowTheInstalledState();
  void aStartedSetupIsFollowedUntilTheDriverIsThere();
  void aFailedStartLeavesTheRow_data();
  void aFailedStartLeavesTheRow();
  void aDriverListThatCannotBeRead_data();
  void aDriverListThatCannotBeRead();
  void withoutTheDriverModuleNothingCanBePressed();

 private:
  Estrovel* Load();

  std::unique_ptr<platform::testing::TempMachine> machine_;
  std::unique_ptr<LoadClass> host_;
};

void TestDriverTable::initTestCase() {
  pagestest::UseProgramLook();
  QVERIFY(driver_folder::copyFromSuite());
}

void TestDriverTable::cleanupTestCase() {
  QDir(pagestest::AppDir() + "/driver").removeRecursively();
}

void TestDriverTable::init() {
  // Long enough that a setup is still at work when the module's call returns.
  qputenv("VELMORA_DRIVER_SETUP_DELAY", QByteArray("500"));
  machine_ = std::make_unique<platform::testing::TempMachine>();
  QVERIFY(pagestest::WriteAppFile("config/driverCfg.xml", Shipped()));
}

void TestDriverTable::cleanup() {
  QVERIFY(driver_folder::waitForOurPrograms());
  host_.reset();
  machine_.reset();
  QFile::remove(pagestest::AppDir() + "/config/driverCfg.xml");
  qunsetenv("VELMORA_DRIVER_SETUP_DELAY");
}

Estrovel* TestDriverTable::Load() { return driver_folder::loadModule(host_); }

void TestDriverTable::theRowsFollowTheInstalledState() {
  Estrovel* module = Load();
  QVERIFY(module);
  SettingTopDlg page;
  page.SetDriverModule(module);
  DriverTableDlg& table = *page.DriverTable();
  QCOMPARE(table.Table()->rowCount(), 0);

  // A fresh PC: both drivers are offered for installation.
  page.RefreshDriverTable();
  QCOMPARE(table.Table()->rowCount(), 2);
  QCOMPARE(table.Table()->item(0, 0)->text(), QString("Velmora RSA token"));
  QCOMPARE(table.Table()->item(0, 1)->text(), QString("1.0.0.1"));
  QCOMPARE(table.Table()->item(1, 0)->text(), QString("Velmora SM2 token"));
  QCOMPARE(table.Table()->horizontalHeaderItem(2)->text(), QString("操作"));
  QCOMPARE(Offer(table, 0), QString("安装"));
  QCOMPARE(Offer(table, 1), QString("安装"));

  // The RSA driver installed by its own setup, outside the page.
  QCOMPARE(platform::process::runAndWait(
               (pagestest::AppDir() + "/driver/VelmoraRsaTokenSetup.exe").toStdString(), {"/S"},
               std::string(), 60000),
           0);
  QVERIFY(module->CheckDriver(kRsa));
  // Shown again: one row per driver, each with a fresh answer.
  for (int shown = 0; shown < 3; ++shown) {
    page.RefreshDriverTable();
    QCOMPARE(table.Table()->rowCount(), 2);
    QCOMPARE(table.Rows().size(), 2);
    QCOMPARE(Offer(table, 0), QString("卸载"));
    QCOMPARE(Offer(table, 1), QString("安装"));
  }
}

void TestDriverTable::aStartedSetupIsFollowedUntilTheDriverIsThere() {
  // The setup still works while the row is looked at, also on a loaded machine.
  qputenv("VELMORA_DRIVER_SETUP_DELAY", QByteArray("5000"));
  pagestest::UserLog log;
  Estrovel* module = Load();
  QVERIFY(module);
  DriverTableDlg table;
  table.SetDriverModule(module);
  table.SetWatch(50, 60000);
  table.RefreshDriverTable();
  QCOMPARE(Offer(table, 1), QString("安装"));

  // The setup was started, not finished: the message says so and the row waits for it.
  Shown(table, 1)->click();
  QCOMPARE(log.entries, QStringList{"box:Velmora SM2 token 驱动安装已启动！"});
  QVERIFY(driver_folder::oursRun());
  QVERIFY(!module->CheckDriver(kSm2));
  QCOMPARE(Offer(table, 1), QString("安装 (busy)"));
  // Shown again meanwhile, the row still waits.
  table.RefreshDriverTable();
  QCOMPARE(Offer(table, 1), QString("安装 (busy)"));
  QCOMPARE(Offer(table, 0), QString("安装"));
  // Once the module reports the driver, the row offers its removal.
  QTRY_COMPARE_WITH_TIMEOUT(Offer(table, 1), QString("卸载"), 60000);
  QVERIFY(module->CheckDriver(kSm2));
  QVERIFY(driver_folder::waitForOurPrograms());

  // And back.
  Shown(table, 1)->click();
  QCOMPARE(log.entries.last(), QString("box:Velmora SM2 token 驱动卸载已启动！"));
  QTRY_COMPARE_WITH_TIMEOUT(Offer(table, 1), QString("安装"), 60000);
  QVERIFY(!module->CheckDriver(kSm2));
  QCOMPARE(log.entries.size(), 2);
}

void TestDriverTable::aFailedStartLeavesTheRow_data() {
  QTest::addColumn<bool>("install");
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("offer");
  QTest::newRow("the setup is missing") << true << "box:Velmora RSA token 驱动安装失败，请重试！"
                                        << "安装";
  QTest::newRow("nothing to uninstall") << false << "box:Velmora RSA token 驱动卸载失败，请重试！"
                                        << "安装";
}

void TestDriverTable::aFailedStartLeavesTheRow() {
  QFETCH(bool, install);
  QFETCH(QString, message);
  QFETCH(QString, offer);
  QVERIFY(pagestest::WriteAppFile(
      "config/driverCfg.xml",
      Shipped().replace("VelmoraRsaTokenSetup.exe\"/>\n    <item name=\"uninstallKey\"",
                        "NoSuchSetup.exe\"/>\n    <item name=\"uninstallKey\"")));
  pagestest::UserLog log;
  Estrovel* module = Load();
  QVERIFY(module);
  DriverTableDlg table;
  table.SetDriverModule(module);
  table.RefreshDriverTable();
  table.DoDriverOprate(install, 0);
  QCOMPARE(log.entries, QStringList{message});
  QCOMPARE(Offer(table, 0), offer);
  QVERIFY(!driver_folder::oursRun());
  // No row that is not in the table.
  table.DoDriverOprate(true, 7);
  QCOMPARE(log.entries.size(), 1);
}

void TestDriverTable::aDriverListThatCannotBeRead_data() {
  QTest::addColumn<QByteArray>("content");  // empty: no file
  QTest::newRow("no file") << QByteArray();
  QTest::newRow("not XML") << QByteArray("<drivers><driver>");
  QTest::newRow("no driver") << QByteArray("<?xml version=\"1.0\"?>\n<drivers/>\n");
}

void TestDriverTable::aDriverListThatCannotBeRead() {
  QFETCH(QByteArray, content);
  Estrovel* module = Load();
  QVERIFY(module);
  if (content.isEmpty())
    QFile::remove(pagestest::AppDir() + "/config/driverCfg.xml");
  else
    QVERIFY(pagestest::WriteAppFile("config/driverCfg.xml", content));
  pagestest::UserLog log;
  DriverTableDlg table;
  table.SetDriverModule(module);
  table.RefreshDriverTable();
  QCOMPARE(table.Table()->rowCount(), 0);
  QCOMPARE(table.Table()->columnCount(), 3);
  QVERIFY(log.entries.isEmpty());
}

void TestDriverTable::withoutTheDriverModuleNothingCanBePressed() {
  pagestest::UserLog log;
  DriverTableDlg table;
  table.RefreshDriverTable();
  QCOMPARE(table.Table()->rowCount(), 2);
  QCOMPARE(Offer(table, 0), QString("安装 (busy)"));
  table.DoDriverOprate(true, 0);
  QVERIFY(log.entries.isEmpty());
  QVERIFY(!driver_folder::oursRun());
}

QTEST_MAIN(TestDriverTable)
#include "tst_driver_table.moc"
