// The program's folders and Qt's standard locations on the emulated machine.
#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>
#include <memory>

#include "platform/knownfolders.h"
#include "xcommon.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {

QString known(platform::knownfolders::Folder f) {
  return QString::fromStdString(platform::knownfolders::path(f));
}

// Runs the probe named Velmora.exe and gives its "key=value" lines.
QMap<QString, QString> runVelmora(
    const QStringList& args,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(XCOMMON_VELMORA_PROBE), args);
  QMap<QString, QString> values;
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return values;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    const int eq = line.indexOf('=');
    if (eq > 0) values.insert(line.left(eq), line.mid(eq + 1));
  }
  return values;
}

}  // namespace

class TestXCommonPaths : public QObject {
  Q_OBJECT
 private slots:
  void init() { f_ = std::make_unique<Fixture>(); }
  void cleanup() { f_.reset(); }

  void velmoraFoldersAreTheSameBeforeAndAfterTheApplication_data();
  void velmoraFoldersAreTheSameBeforeAndAfterTheApplication();
  void machineRootStaysWhereItWasFound();
  void qtLocationsOfThisProcessFollowTheMachine();

 private:
  std::unique_ptr<Fixture> f_;
};

void TestXCommonPaths::velmoraFoldersAreTheSameBeforeAndAfterTheApplication_data() {
  QTest::addColumn<QStringList>("args");
  QTest::newRow("mapped first, as mains do") << QStringList();
  QTest::newRow("mapped after the application object") << QStringList{"late"};
}

void TestXCommonPaths::velmoraFoldersAreTheSameBeforeAndAfterTheApplication() {
  QFETCH(QStringList, args);
  using F = platform::knownfolders::Folder;
  const QMap<QString, QString> v = runVelmora(args);
  QVERIFY2(!v.isEmpty(), "Velmora.exe did not run");
  const QString roaming = known(F::RoamingAppData);
  const QString local = known(F::LocalAppData);
  const QString profile = known(F::Profile);

  QCOMPARE(v["appDataBefore"], roaming + "/Velmora");
  QCOMPARE(v["appDataAfter"], roaming + "/Velmora");
  // Where the token watcher reads the autostart option.
  QCOMPARE(v["appDataClientCfg"], roaming + "/Velmoraconfig\\clientCfg.ini");
  QCOMPARE(v["applicationName"], QString("Velmora"));
  QCOMPARE(v["config"], local + "/Velmora");
  QCOMPARE(v["data"], roaming + "/Velmora");
  QCOMPARE(v["temp"], known(F::Temp));
  QCOMPARE(v["documents"], known(F::Documents));
  QCOMPARE(v["desktop"], known(F::Desktop));
  QCOMPARE(v["downloads"], profile + "/Downloads");
  QCOMPARE(v["downloadDir"], local + "/Velmora\\install_1.0.0.2_.exe");
  QVERIFY(QFileInfo(local + "/Velmora").isDir());
}

void TestXCommonPaths::machineRootStaysWhereItWasFound() {
  // The default root lies below XDG_DATA_HOME, which the mapping moves into the machine.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("VELMORA_MACHINE_ROOT");
  const QString dataHome = f_->scratch("data");
  env.insert("XDG_DATA_HOME", dataHome);
  const QMap<QString, QString> v = runVelmora({}, env);
  QCOMPARE(v["root"], dataHome + "/velmora-machine");
  QCOMPARE(v["rootAfter"], v["root"]);
  QVERIFY(v["data"].startsWith(dataHome + "/velmora-machine/drive_c/"));
}

void TestXCommonPaths::qtLocationsOfThisProcessFollowTheMachine() {
  using F = platform::knownfolders::Folder;
  const QString name = QCoreApplication::applicationName();
  QCOMPARE(name, QString("xcommon_paths_test"));
  QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
           known(F::LocalAppData) + "/" + name);
  QTemporaryFile tmp;
  QVERIFY(tmp.open());
  QCOMPARE(QFileInfo(tmp.fileName()).absolutePath(), known(F::Temp));

  // A new machine root: the locations follow it once mapped again.
  const QString before = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  f_.reset();
  f_ = std::make_unique<Fixture>();
  const QString after = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QVERIFY(after != before);
  QCOMPARE(after, known(F::LocalAppData) + "/" + name);
}

QTEST_GUILESS_MAIN(TestXCommonPaths)
#include "tst_xcommon_paths.moc"
