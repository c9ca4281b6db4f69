/*
 * Builds a test PC, starts the repair program on it and gathers what it answers. The constructor
 * fills the temporary machine, lays out a program folder and opens a window in the assistant's
 * place; start() and send() then give the program commands, and the window's handler appends each
 * reply to answers_, which answersAre() compares. Longer waits go through waitUntil, which keeps
 * events moving so that replies can arrive meanwhile.
 */
#include "repair_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include "maintenance/repair_protocol.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace repair_test {

namespace {

const QString kSuite = QStringLiteral(VELMORA_SUITE_DIR);

bool run(const QString& command) {
  // A command that reports no status counts as failed.
  int status = -1;
  platform::testing::runCommand(command.toStdString(), &status);
  return status == 0;
}

QString quoted(const QString& path) { return "'" + path + "'"; }

}  // namespace

// The condition is asked before the deadline, so one that already holds succeeds even with 0 ms.
bool waitUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

RepairPc::RepairPc() : machine_(std::make_unique<platform::testing::TempMachine>()) {
  // The system tools the repairs start.
  for (const char* tool : {"regedit.exe", "regsvr32.exe", "msiexec.exe"})
    for (auto folder :
         {platform::knownfolders::Folder::System32, platform::knownfolders::Folder::SysWOW64})
      QFile::copy(QStringLiteral(VELMORA_STANDINS_DIR "/") + tool,
                  QString::fromStdString(platform::knownfolders::path(folder)) + "/" + tool);

  // The browser's keys, as a Windows PC has them before anything was configured.
  for (const char* key : {"Zones\\2", "ZoneMap\\Ranges", "ZoneMap\\Domains"}) {
    platform::reg::Key k;
    platform::reg::createKey(
        platform::reg::Root::CurrentUser,
        std::string("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\") + key, &k);
  }

  // The repair program's folder: its own files where the repairs write (its configuration, the
  // agent's certificates), links to the suite for what they only read.
  programDir_ = QString::fromStdString(machine_->scratch()) + "/suite";
  QDir().mkpath(programDir_ + "/control");
  // The chain stops at the first failure. For cp -r the target config folder must not exist yet,
  // or the copy would land in config/config.
  const bool laidOut =
      QFile::copy(kSuite + "/VelmoraCheck.exe", programDir_ + "/VelmoraCheck.exe") &&
      QFile::copy(QStringLiteral(VELMORA_REPAIR_SENDER), programDir_ + "/Velmora.exe") &&
      run("cp -r " + quoted(kSuite + "/config") + " " + quoted(programDir_ + "/config")) &&
      QFile::link(QStringLiteral(VELMORA_NETONEX_CONTROL), programDir_ + "/control/NetONEX.dll");
  for (const char* shared : {"Dormaine.dll", "Estrovel.dll", "driver", "message"})
    QFile::link(kSuite + "/" + shared, programDir_ + "/" + shared);
  QFile::setPermissions(programDir_ + "/VelmoraCheck.exe",
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile::setPermissions(programDir_ + "/Velmora.exe",
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  if (!laidOut) qWarning() << "the program folder could not be laid out";
  if (!run(quoted(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/make-agent-cert")) + " " +
           quoted(programDir_) + " >/dev/null"))
    qWarning() << "the agent's certificates could not be made";

  // The lists beside this test, for the modules it checks the PC with.
  const QString here = QString::fromStdString(platform::paths::programDir());
  QDir().mkpath(here + "/config");
  for (const char* list : {"driverCfg.xml", "iesettings.xml", "trustsites.xml"}) {
    // QFile::copy never overwrites, so a list left by an earlier test must go first.
    QFile::remove(here + "/config/" + list);
    QFile::copy(kSuite + "/config/" + list, here + "/config/" + list);
  }

  // Set in this process's environment, which the programs started later inherit.
  qputenv("VELMORA_DRIVER_SETUP_DELAY", "20");
  // The assistant's main window, titled as clientCfg.ini names it.
  assistant_.open(QString::fromUtf8("证书助手"), [this](const platform::winmsg::Message& m) {
    if (m.msg == platform::winmsg::kWmCopyData) answers_ << QString::fromStdString(m.data);
    return int64_t(0);
  });
}

RepairPc::~RepairPc() {
  // Ended here, before the members are destroyed, so that the programs are gone before the machine
  // they run on.
  for (auto& p : started_) {
    if (p->state() != QProcess::NotRunning) {
      p->kill();
      p->waitForFinished(10000);
    }
  }
  assistant_.close();
}

QProcess* RepairPc::start(const QString& commandText) {
  auto process = std::make_unique<QProcess>();
  QStringList args;
  for (const std::string& a : platform::process::splitCommandLine(commandText.toStdString()))
    args << QString::fromStdString(a);
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->start(programDir_ + "/VelmoraCheck.exe", args);
  process->waitForStarted(10000);
  // The fixture owns the process; the returned pointer stays valid as started_ grows, since only
  // the unique_ptrs move, and ends with the fixture.
  started_.push_back(std::move(process));
  return started_.back().get();
}

int RepairPc::send(const QString& text, const QString& sender) {
  QProcess process;
  process.start(sender.isEmpty() ? programDir_ + "/Velmora.exe" : sender,
                {maintenance::protocol::kRepairWindowTitle, text});
  if (!process.waitForStarted(10000)) return -1;
  // Replies may come while the sender still waits for its message to be taken, so events must be
  // handled here; waitForFinished would hold them up.
  if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 300000)) {
    process.kill();
    process.waitForFinished(10000);
    return -1;
  }
  // The value -1 stands for a sender that did not start, hung or crashed, apart from its own exit
  // codes.
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool RepairPc::answersAre(const QStringList& expected, int ms) {
  // Answers pile up from construction on, so the expected list names them all: after "over_ok" and
  // a run of one item it has three entries. More answers than expected also end the wait, and the
  // comparison then fails.
  waitUntil([&] { return answers_.size() >= expected.size(); }, ms);
  if (answers_ != expected) qWarning() << "answers" << answers_ << "expected" << expected;
  return answers_ == expected;
}

void RepairPc::setElevated(bool elevated) {
  // Starts from the current facts, so that only the elevation changes.
  platform::machine::Facts f = platform::machine::facts();
  f.elevated = elevated;
  platform::machine::writeFacts(f);
}

}  // namespace repair_test
