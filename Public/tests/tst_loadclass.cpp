// The module host with tiny module libraries built from the module interface: which names load
// which module, what a library without a usable factory leaves, and that every object is deleted
// through its own destructor while its library is still loaded. The program runs under
// AddressSanitizer, whose leak check fails it when a host leaves a library or object behind.
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

#include "loadclass.h"
#include "platform/paths.h"

namespace {

QString appDir() { return QString::fromStdString(platform::paths::programDir()); }

}  // namespace

class TestLoadClass : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();

  void namesPickTheirModule_data();
  void namesPickTheirModule();
  void librariesWithoutAnObject_data();
  void librariesWithoutAnObject();
  void aHostWithNothingLoadedTouchesNothing();
  void onlyTheLoadedModuleIsReleased();
  void everyObjectGoesBeforeItsLibrary();
  void aSecondLoadFreesTheFirstPair();

 private:
  QStringList events() const;

  QTemporaryDir dir_;
  QString eventsFile_;
};

void TestLoadClass::initTestCase() {
  QVERIFY(dir_.isValid());
  for (const char* name : {"Calvessa.dll", "Dormaine.dll", "Estrovel.dll"})
    QVERIFY2(QFile::exists(appDir() + "/" + name), name);
}

void TestLoadClass::init() {
  eventsFile_ =
      dir_.filePath(QTest::currentTestFunction() + QString("-") + QTest::currentDataTag() + ".txt");
  QFile::remove(eventsFile_);
  qputenv("VELMORA_FIXTURE_EVENTS", QFile::encodeName(eventsFile_));
}

QStringList TestLoadClass::events() const {
  QFile f(eventsFile_);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestLoadClass::namesPickTheirModule_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("module");  // 0 none, 1 certificate, 2 system check, 3 driver
  QTest::addColumn<QString>("file");
  QTest::newRow("certificate") << "Calvessa.dll" << 1 << "Calvessa.dll";
  QTest::newRow("certificate, lower case") << "calvessa.dll" << 1 << "Calvessa.dll";
  QTest::newRow("certificate, upper case") << "CALVESSA.DLL" << 1 << "Calvessa.dll";
  QTest::newRow("system check") << "Dormaine.dll" << 2 << "Dormaine.dll";
  QTest::newRow("system check, lower case") << "dormaine.dll" << 0 << "";
  QTest::newRow("system check, upper-case extension") << "Dormaine.DLL" << 0 << "";
  QTest::newRow("driver") << "Estrovel.dll" << 3 << "Estrovel.dll";
  QTest::newRow("driver, lower case") << "estrovel.dll" << 0 << "";
  QTest::newRow("another library") << "Other.dll" << 0 << "";
  QTest::newRow("a path") << "./Calvessa.dll" << 0 << "";
  QTest::newRow("nothing") << "" << 0 << "";
}

void TestLoadClass::namesPickTheirModule() {
  QFETCH(QString, name);
  QFETCH(int, module);
  QFETCH(QString, file);
  {
    LoadClass host;
    QCOMPARE(host.LoadDll(name), module != 0);
    // Only the picked module's pair is filled; any other name creates nothing at all.
    QCOMPARE(host.m_certModule != nullptr, module == 1);
    QCOMPARE(host.m_certLibrary != nullptr, module == 1);
    QCOMPARE(host.m_sysCheckModule != nullptr, module == 2);
    QCOMPARE(host.m_sysCheckLibrary != nullptr, module == 2);
    QCOMPARE(host.m_driverModule != nullptr, module == 3);
    QCOMPARE(host.m_driverLibrary != nullptr, module == 3);
    // The object answers from its library, through the interface's operations.
    if (module == 1) {
      QVector<t_cert_info> list;
      QVERIFY(host.m_certModule->GetRSAListByCSP(list));
      QCOMPARE(list.size(), 1);
      QCOMPARE(list[0].skfPath, file);
    } else if (module == 2) {
      QCOMPARE(host.m_sysCheckModule->CheckNetonex(), CHECK_REPAIRED);
    } else if (module == 3) {
      QCOMPARE(host.m_driverModule->RepairDriver(t_driver_info()), CHECK_REPAIRED);
    }
  }
  const QStringList expected =
      module ? QStringList{file + " loaded", file + " made", file + " deleted", file + " unloaded"}
             : QStringList{};
  QCOMPARE(events(), expected);
}

void TestLoadClass::librariesWithoutAnObject_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("loads");
  QTest::addColumn<QString>("why");  // what the log says after the path, as a pattern
  QTest::newRow("factory gives nothing")
      << appDir() + "/variants/nullfactory/Calvessa.dll" << true << "its factory gave no object";
  QTest::newRow("no factory") << appDir() + "/variants/nofactory/Calvessa.dll" << true
                              << "it exports no getDllObject";
  QTest::newRow("no such file") << appDir() + "/variants/missing/Calvessa.dll" << false
                                << ".*No such file.*";
  QTest::newRow("not a library") << QFINDTESTDATA("tst_loadclass.cpp") << false << ".+";
}

void TestLoadClass::librariesWithoutAnObject() {
  QFETCH(QString, path);
  QFETCH(bool, loads);
  QFETCH(QString, why);
  // The log names the library and the loader's reason.
  QTest::ignoreMessage(
      QtWarningMsg, QRegularExpression("^module not loaded: " + QRegularExpression::escape(path) +
                                       ": " + why + "$"));
  {
    LoadClass host;
    QVERIFY(!host.LoadCertModule(path));
    QVERIFY(!host.m_certModule);
    // A library that loaded stays so until the host goes; one that did not is gone at once.
    QCOMPARE(host.m_certLibrary != nullptr, loads);
    if (loads) {
      QVERIFY(host.m_certLibrary->isLoaded());
      QCOMPARE(events(), QStringList{"Calvessa.dll loaded"});
    }
    QVERIFY(!host.m_sysCheckLibrary && !host.m_driverLibrary);
  }
  QCOMPARE(events(),
           loads ? QStringList({"Calvessa.dll loaded", "Calvessa.dll unloaded"}) : QStringList());
}

void TestLoadClass::aHostWithNothingLoadedTouchesNothing() {
  { LoadClass host; }
  QCOMPARE(events(), QStringList());
}

void TestLoadClass::onlyTheLoadedModuleIsReleased() {
  {
    LoadClass host;
    QVERIFY(host.LoadDll("Calvessa.dll"));
    QVERIFY(!host.LoadDll("estrovel.dll"));
  }
  QCOMPARE(events(), QStringList({"Calvessa.dll loaded", "Calvessa.dll made",
                                  "Calvessa.dll deleted", "Calvessa.dll unloaded"}));
}

void TestLoadClass::everyObjectGoesBeforeItsLibrary() {
  {
    LoadClass host;
    // In the main window's order.
    QVERIFY(host.LoadDll("Calvessa.dll"));
    QVERIFY(host.LoadDll("Estrovel.dll"));
    QVERIFY(host.LoadDll("Dormaine.dll"));
  }
  QCOMPARE(events(),
           QStringList({"Calvessa.dll loaded", "Calvessa.dll made", "Estrovel.dll loaded",
                        "Estrovel.dll made", "Dormaine.dll loaded", "Dormaine.dll made",
                        "Calvessa.dll deleted", "Calvessa.dll unloaded", "Dormaine.dll deleted",
                        "Dormaine.dll unloaded", "Estrovel.dll deleted", "Estrovel.dll unloaded"}));
}

void TestLoadClass::aSecondLoadFreesTheFirstPair() {
  {
    LoadClass host;
    QVERIFY(host.LoadDll("Calvessa.dll"));
    QVERIFY(host.LoadDll("calvessa.dll"));
    QVERIFY(host.m_certModule && host.m_certLibrary->isLoaded());
    QCOMPARE(events(),
             QStringList({"Calvessa.dll loaded", "Calvessa.dll made", "Calvessa.dll deleted",
                          "Calvessa.dll unloaded", "Calvessa.dll loaded", "Calvessa.dll made"}));
    // A load that fails after one that worked leaves neither the old pair nor a new library.
    QVERIFY(!host.LoadCertModule(appDir() + "/variants/missing/Calvessa.dll"));
    QVERIFY(!host.m_certModule && !host.m_certLibrary);
  }
  QCOMPARE(events().size(), 8);
  QCOMPARE(events().mid(6), QStringList({"Calvessa.dll deleted", "Calvessa.dll unloaded"}));
}

QTEST_GUILESS_MAIN(TestLoadClass)
#include "tst_loadclass.moc"
