// Stopping the suite's programs before an update and starting them again after it, with stand-in
// programs under the suite's names in the program folder.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <memory>

#include "platform/process.h"
#include "updater/suiteprograms.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

class TestSuitePrograms : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void everyProcessOfEachNameStopsAndTheyStartAgain();
  void eachStartsAgainFromTheFileItRanFrom();

 private:
  QString program(const QString& name) const { return Fixture::appDir() + "/" + name; }
  int starts(const QString& name) const { return startsOf(program(name)); }
  static int startsOf(const QString& file) {
    QFile f(file + "-starts.txt");
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
  }
  void start(const QString& name) { startFile(program(name)); }
  void startFile(const QString& file) {
    auto* p = new QProcess(this);
    p->setProgram(file);
    p->start();
    QVERIFY(p->waitForStarted(30000));
  }

  std::unique_ptr<Fixture> f_;
  const QStringList names_{"TarnwickProtect.exe", "Tarnwick.exe", "VelmoraService.exe",
                           "Velmora.exe"};
};

void TestSuitePrograms::init() {
  f_ = std::make_unique<Fixture>();
  for (const QString& name : names_) {
    QFile::remove(program(name));
    QFile::remove(program(name) + "-starts.txt");
    QVERIFY(QFile::copy(FAKE_PROGRAM, program(name)));
    QVERIFY(QFile::setPermissions(program(name), QFile::ReadOwner | QFile::ExeOwner));
  }
}

void TestSuitePrograms::cleanup() {
  suite_programs::StopAll();
  for (const QString& name : names_) {
    QFile::remove(program(name));
    QFile::remove(program(name) + "-starts.txt");
  }
  f_.reset();
}

void TestSuitePrograms::everyProcessOfEachNameStopsAndTheyStartAgain() {
  start("Velmora.exe");
  start("Tarnwick.exe");
  start("Tarnwick.exe");
  start("VelmoraService.exe");
  QTRY_COMPARE_WITH_TIMEOUT(starts("Tarnwick.exe"), 2, 30000);
  QTRY_COMPARE_WITH_TIMEOUT(starts("VelmoraService.exe") + starts("Velmora.exe"), 2, 30000);

  // The token watcher goes before the assistant it would start, the agent with every copy.
  QCOMPARE(suite_programs::StopAll(),
           (QStringList{"VelmoraService.exe", "Tarnwick.exe", "Velmora.exe"}));
  for (const QString& name : names_)
    QVERIFY2(platform::process::findAllByName(name.toStdString()).empty(), qPrintable(name));

  suite_programs::StartAgain({"VelmoraService.exe", "Tarnwick.exe", "Velmora.exe"});
  QTRY_COMPARE_WITH_TIMEOUT(starts("Tarnwick.exe"), 3, 30000);
  QTRY_COMPARE_WITH_TIMEOUT(starts("VelmoraService.exe"), 2, 30000);
  // The assistant is the result page's to start; a program that did not run stays stopped.
  QCOMPARE(starts("Velmora.exe"), 1);
  QCOMPARE(starts("TarnwickProtect.exe"), 0);

  // With no result page to follow (an installer started, a failure, a stop), the assistant too.
  QCOMPARE(suite_programs::StopAll(), (QStringList{"VelmoraService.exe", "Tarnwick.exe"}));
  suite_programs::StartAgain({"VelmoraService.exe", "Tarnwick.exe", "Velmora.exe"}, true);
  QTRY_COMPARE_WITH_TIMEOUT(starts("Velmora.exe"), 2, 30000);
  QTRY_COMPARE_WITH_TIMEOUT(starts("Tarnwick.exe"), 4, 30000);
  QCOMPARE(starts("TarnwickProtect.exe"), 0);
}

// The agent and its watchdog live in a folder of their own, where their certificates are; the
// copies of the program folder must not take their place after an update.
void TestSuitePrograms::eachStartsAgainFromTheFileItRanFrom() {
  const QString installed = Fixture::appDir() + "/../Tarnwick-installed";
  QVERIFY(QDir().mkpath(installed));
  const QString agent = QDir(installed).absoluteFilePath("Tarnwick.exe");
  QFile::remove(agent);
  QFile::remove(agent + "-starts.txt");
  QVERIFY(QFile::copy(FAKE_PROGRAM, agent));
  QVERIFY(QFile::setPermissions(agent, QFile::ReadOwner | QFile::ExeOwner));
  startFile(agent);
  start("VelmoraService.exe");
  QTRY_COMPARE_WITH_TIMEOUT(startsOf(agent), 1, 30000);

  QHash<QString, QString> ranFrom;
  QCOMPARE(suite_programs::StopAll(&ranFrom), (QStringList{"VelmoraService.exe", "Tarnwick.exe"}));
  suite_programs::StartAgain({"VelmoraService.exe", "Tarnwick.exe"}, false, ranFrom);
  QTRY_COMPARE_WITH_TIMEOUT(startsOf(agent), 2, 30000);
  QTRY_COMPARE_WITH_TIMEOUT(starts("VelmoraService.exe"), 2, 30000);
  QCOMPARE(starts("Tarnwick.exe"), 0);

  // A file that went with the update leaves the program folder's copy to start.
  QCOMPARE(suite_programs::StopAll(&ranFrom), (QStringList{"VelmoraService.exe", "Tarnwick.exe"}));
  QVERIFY(QFile::remove(agent));
  suite_programs::StartAgain({"Tarnwick.exe"}, false, ranFrom);
  QTRY_COMPARE_WITH_TIMEOUT(starts("Tarnwick.exe"), 1, 30000);
  QVERIFY(QDir(installed).removeRecursively());
}

QTEST_GUILESS_MAIN(TestSuitePrograms)
#include "tst_suite_programs.moc"
