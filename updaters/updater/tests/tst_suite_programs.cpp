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

 private:
  QString program(const QString& name) const { return Fixture::appDir() + "/" + name; }
  int starts(const QString& name) const {
    QFile f(program(name) + "-starts.txt");
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
  }
  void start(const QString& name) {
    auto* p = new QProcess(this);
    p->setProgram(program(name));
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

QTEST_GUILESS_MAIN(TestSuitePrograms)
#include "tst_suite_programs.moc"
