// The repair program VelmoraCheck.exe as the assistant drives it, on a broken emulated PC: every
// repair of the command table ends with the item healthy when checked again through its module,
// the answers come in the protocol's words, and only the suite's own programs command it.
#include <sys/stat.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QtTest>

#include "loadclass.h"
#include "maintenance/repair_protocol.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/knownfolders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/winerror.h"
#include "repair_fixture.h"
#include "xcommon.h"

using repair_test::RepairPc;
using repair_test::waitUntil;
namespace protocol = maintenance::protocol;
namespace reg = platform::reg;

namespace {

const char kZone2[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\2";
const char kRsaDriver[] = "vid_096e&pid_0309";

protocol::Item item(int type, const std::string& name = std::string()) {
  protocol::Item i;
  i.type = type;
  i.hasRecord = !name.empty();
  i.name = name;
  return i;
}

QString textOf(unsigned long run, const std::vector<protocol::Item>& items) {
  return QString::fromStdString(protocol::commandText(run, items));
}

QString answer(unsigned long run, size_t position, bool ok) {
  return QString::fromStdString(protocol::itemAnswer(protocol::runIndex(run, position), ok));
}

QString over(unsigned long run) { return "r" + QString::number(run) + ".over_ok"; }

// The browser setting 1 of iesettings.xml (1001 of the trusted zone, 0) as the user's hive holds
// it.
bool ieSettingOneAsListed() {
  uint32_t value = 1;
  return reg::readDword(reg::Root::CurrentUser, kZone2, "1001", &value) && value == 0;
}

void spoilIeSettingOne() {
  QCOMPARE(reg::writeDword(reg::Root::CurrentUser, kZone2, "1001", 3), 0L);
}

// Whether the machine's stores hold the agent's root and CA that the program folder names.
bool httpsRootInStore(const QString& programDir) {
  const std::string ini = (programDir + "/config/rootCert/httpsroot.ini").toStdString();
  for (const auto& [store, key] : {std::pair{"ROOT", "ROOTTHUMBPRINT"}, {"CA", "CATHUMBPRINT"}}) {
    const std::string thumb = platform::profile::getString(ini, "HTTPSROOT", key, "");
    if (thumb.empty()) return false;
    if (!reg::keyExists(reg::Root::LocalMachine,
                        std::string("SOFTWARE\\Microsoft\\SystemCertificates\\") + store +
                            "\\Certificates\\" + thumb))
      return false;
  }
  return true;
}

bool netonexUsable() {
  namespace com = platform::com;
  com::CoInitialize(nullptr);
  com::CLSID clsid{};
  bool ok = com::SUCCEEDED(com::CLSIDFromProgID("NetONEX.CertificateCollectionX.1", &clsid));
  if (ok) {
    com::ComPtr<com::IUnknown> object;
    ok = com::SUCCEEDED(com::CoCreateInstance(clsid, nullptr, com::CLSCTX_ALL, com::IID_IUnknown,
                                              object.putVoid())) &&
         object;
  }
  com::CoUninitialize();
  return ok;
}

// The PC as the modules see it: the driver, a browser setting and a trusted site of the lists.
struct ModuleView {
  LoadClass host;
  QVector<t_driver_info> drivers;
  QVector<t_ie_settings> settings;
  QVector<t_trust_site> sites;

  ModuleView() {
    host.LoadDriverModule(VELMORA_SUITE_DIR "/Estrovel.dll");
    host.LoadSysCheckModule(VELMORA_SUITE_DIR "/Dormaine.dll");
    if (host.m_driverModule) host.m_driverModule->GetDriverCfgList(drivers);
    const QString config = XCommon::GetAppDirPath() + "config\\";
    XCommon::ParseIESettingXml(config + "iesettings.xml", settings);
    XCommon::ParseTrustSiteXml(config + "trustsites.xml", sites);
  }
  bool loaded() const { return host.m_driverModule && host.m_sysCheckModule; }
  CHECK_RESULT driver(const QString& vidpid) {
    for (const t_driver_info& d : drivers)
      if (d.vidpid == vidpid) return host.m_driverModule->CheckDriver(d);
    return CHECK_FAILED;
  }
  CHECK_RESULT setting(const QString& id) {
    for (t_ie_settings& s : settings)
      if (s.id == id) return host.m_sysCheckModule->CheckIeSetting(&s);
    return CHECK_FAILED;
  }
  CHECK_RESULT site(const QString& id) {
    for (t_trust_site& s : sites)
      if (s.id == id) return host.m_sysCheckModule->CheckTrustSite(&s);
    return CHECK_FAILED;
  }
};

QString logFolder() {
  return QString::fromStdString(
             platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData)) +
         "/Velmora/log";
}

QString logFile() {
  return logFolder() + "/" + QDate::currentDate().toString("yyyy-MM-dd") + "_velmoraCheck_log.log";
}

unsigned modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

QString logText() {
  QFile f(logFile());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class TestRepairProgram : public QObject {
  Q_OBJECT
 private slots:
  void startsIdlesAndCloses();
  void repairsTheBrokenPc_data();
  void repairsTheBrokenPc();
  void notElevatedRefusesMachineRepairs();
  void takesCommandsOnlyFromTheSuite();
  void secondStartHandsItsCommandOver();
  void agentInstallerRunsOncePerCommandAndCounts();
  void agentInstallerBringsTheAgentAndControlBack();
  void eachModuleLoadsOnItsOwn_data();
  void eachModuleLoadsOnItsOwn();
  void logsIntoTheAssistantsFolderForTheUserAlone();
};

void TestRepairProgram::startsIdlesAndCloses() {
  RepairPc pc;
  QProcess* program = pc.start("");
  QVERIFY(pc.answersAre({"over_ok"}));
  // Idle: a message is worked through and answered at once, ending with its own closing answer.
  QCOMPARE(pc.send(textOf(3, {item(protocol::kIeSetting, "1")})), 0);
  QVERIFY(pc.answersAre({"over_ok", answer(3, 0, true), over(3)}));
  QVERIFY(ieSettingOneAsListed());

  // A part of the message that is exactly the close command ends it, running nothing else.
  spoilIeSettingOne();
  QCOMPARE(pc.send(" -ie(1)_index_r4.0 -closeApp "), 0);
  QVERIFY(waitUntil([&] { return program->state() == QProcess::NotRunning; }));
  QCOMPARE(program->exitStatus(), QProcess::NormalExit);
  QCOMPARE(program->exitCode(), 0);
  QCOMPARE(pc.answers().size(), 3);
  QVERIFY(!ieSettingOneAsListed());
  QVERIFY(!platform::winmsg::findWindow(protocol::kRepairWindowTitle));
}

void TestRepairProgram::repairsTheBrokenPc_data() {
  QTest::addColumn<bool>("byMessage");
  QTest::newRow("command line") << false;
  QTest::newRow("message") << true;
}

void TestRepairProgram::repairsTheBrokenPc() {
  QFETCH(bool, byMessage);
  RepairPc pc;
  ModuleView view;
  QVERIFY(view.loaded());
  spoilIeSettingOne();
  // A fresh PC: no token driver, no trusted sites, no registered NetONEX, no agent root.
  QCOMPARE(view.driver(kRsaDriver), CHECK_NEED_REPAIR);
  QCOMPARE(view.setting("1"), CHECK_NEED_REPAIR);
  QCOMPARE(view.site("1"), CHECK_NEED_REPAIR);
  QVERIFY(!netonexUsable());
  QVERIFY(!httpsRootInStore(pc.programDir()));

  const unsigned long run = 7;
  const QString text = textOf(
      run, {item(protocol::kDriver, kRsaDriver), item(protocol::kIeSetting, "1"),
            item(protocol::kTrustedSite, "1"), item(protocol::kNetonex), item(protocol::kRootCert),
            item(protocol::kFirefox), item(protocol::kIeSetting, "99"),
            item(protocol::kDriver, "vid_096e&pid_03091"), item(protocol::kTrustedSite, "1")});
  const QStringList expected = {answer(run, 0, true),  answer(run, 1, true), answer(run, 2, true),
                                answer(run, 3, true),  answer(run, 4, true), answer(run, 6, false),
                                answer(run, 7, false), answer(run, 8, true), over(run)};
  if (byMessage) {
    pc.start("");
    QVERIFY(pc.answersAre({"over_ok"}));
    QCOMPARE(pc.send(text), 0);
    QVERIFY(pc.answersAre(QStringList{"over_ok"} + expected));
  } else {
    pc.start(text);
    QVERIFY(pc.answersAre(expected));
  }

  QCOMPARE(view.driver(kRsaDriver), CHECK_NORMAL);
  QCOMPARE(view.setting("1"), CHECK_NORMAL);
  QVERIFY(ieSettingOneAsListed());
  QCOMPARE(view.site("1"), CHECK_NORMAL);
  QVERIFY(netonexUsable());
  QVERIFY(httpsRootInStore(pc.programDir()));
}

void TestRepairProgram::notElevatedRefusesMachineRepairs() {
  RepairPc pc;
  ModuleView view;
  pc.setElevated(false);
  spoilIeSettingOne();
  const QString text = textOf(
      2, {item(protocol::kIeSetting, "1"), item(protocol::kRootCert), item(protocol::kNetonex),
          item(protocol::kDriver, kRsaDriver), item(protocol::kTrustedSite, "2")});
  pc.start(text);
  // The user's own settings are mended; what belongs to the machine is left as it was.
  QVERIFY(pc.answersAre({answer(2, 0, true), answer(2, 1, false), answer(2, 2, false),
                         answer(2, 3, false), answer(2, 4, true), over(2)}));
  QVERIFY(ieSettingOneAsListed());
  QCOMPARE(view.site("2"), CHECK_NORMAL);
  QVERIFY(!httpsRootInStore(pc.programDir()));
  QVERIFY(!netonexUsable());
  QCOMPARE(view.driver(kRsaDriver), CHECK_NEED_REPAIR);
  QVERIFY(!QFileInfo::exists(QString::fromStdString(platform::knownfolders::path(
                                 platform::knownfolders::Folder::SysWOW64)) +
                             "/NetONEX.dll"));
}

void TestRepairProgram::takesCommandsOnlyFromTheSuite() {
  RepairPc pc;
  pc.start("");
  QVERIFY(pc.answersAre({"over_ok"}));
  spoilIeSettingOne();
  const QString text = textOf(5, {item(protocol::kIeSetting, "1")});

  // This test is no program of the suite; nor is a copy of the assistant's sender elsewhere.
  QCOMPARE(platform::winmsg::sendCopyData(protocol::kRepairWindowTitle, text.toStdString(), 60000),
           platform::kErrorAccessDenied);
  const QString elsewhere = QString::fromStdString(pc.machine().scratch()) + "/other/Velmora.exe";
  QDir().mkpath(QFileInfo(elsewhere).path());
  QVERIFY(QFile::copy(pc.programDir() + "/Velmora.exe", elsewhere));
  QVERIFY(pc.send(text, elsewhere) != 0);
  QVERIFY(pc.send(" -closeApp ", elsewhere) != 0);
  QVERIFY(!ieSettingOneAsListed());
  QVERIFY(logText().contains("refused a message of process"));

  // Parts that are no command words, read whole, are skipped without answer; the rest runs.
  QCOMPARE(pc.send(" x-rootcert_index_r6.0 -ie(1)x_index_r6.1 -ie(1)_index_r6.2 "), 0);
  QVERIFY(pc.answersAre({"over_ok", answer(6, 2, true), over(6)}));
  QVERIFY(logText().contains("refused a part that is no command: x-rootcert_index_r6.0"));
}

void TestRepairProgram::secondStartHandsItsCommandOver() {
  RepairPc pc;
  QProcess* first = pc.start("");
  QVERIFY(pc.answersAre({"over_ok"}));
  spoilIeSettingOne();
  // "-closeApp" on a command line is an ordinary part: handed over, it must not end the first.
  QProcess* second = pc.start(textOf(8, {item(protocol::kIeSetting, "1")}) + "-closeApp ");
  QVERIFY(waitUntil([&] { return second->state() == QProcess::NotRunning; }));
  QCOMPARE(second->exitCode(), 0);
  QVERIFY(pc.answersAre({"over_ok", answer(8, 0, true), over(8)}));
  QVERIFY(ieSettingOneAsListed());
  QCOMPARE(first->state(), QProcess::Running);

  // A second start without arguments hands nothing over.
  QProcess* third = pc.start("");
  QVERIFY(waitUntil([&] { return third->state() == QProcess::NotRunning; }));
  QCOMPARE(third->exitCode(), 0);
  QCOMPARE(pc.send(" -closeApp "), 0);
  QVERIFY(waitUntil([&] { return first->state() == QProcess::NotRunning; }));
  QCOMPARE(first->exitCode(), 0);
  QCOMPARE(pc.answers().size(), 3);
}

void TestRepairProgram::agentInstallerRunsOncePerCommandAndCounts() {
  RepairPc pc;
  // An installer that fails: it counts its runs beside itself and exits with 2.
  const QString installer = pc.programDir() + "/localServer/TarnwickInstall.exe";
  QDir().mkpath(pc.programDir() + "/localServer");
  pc.machine().writeFile(installer.toStdString(), "#!/bin/sh\necho run >> \"$0.runs\"\nexit 2\n");
  QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const auto runs = [&] {
    return QString::fromStdString(
               platform::testing::TempMachine::readFile((installer + ".runs").toStdString()))
        .count("run");
  };
  const std::vector<protocol::Item> agentItems = {item(protocol::kQuenlida),
                                                  item(protocol::kLocalServer)};
  pc.start(textOf(1, agentItems));
  QVERIFY(pc.answersAre({answer(1, 0, false), answer(1, 1, false), over(1)}));
  QCOMPARE(runs(), 1);
  QCOMPARE(pc.send(textOf(2, agentItems)), 0);
  QVERIFY(pc.answersAre({answer(1, 0, false), answer(1, 1, false), over(1), answer(2, 0, false),
                         answer(2, 1, false), over(2)}));
  QCOMPARE(runs(), 2);

  // No installer at all: nothing to start, both fail.
  QVERIFY(QFile::remove(installer));
  QCOMPARE(pc.send(textOf(3, agentItems)), 0);
  QVERIFY(waitUntil([&] { return pc.answers().size() == 9; }));
  QCOMPARE(pc.answers().mid(6), (QStringList{answer(3, 0, false), answer(3, 1, false), over(3)}));
}

void TestRepairProgram::agentInstallerBringsTheAgentAndControlBack() {
  RepairPc pc;
  // An installer that starts an agent (a program that only waits, under the agent's name) and
  // notes its runs and the agent's id beside itself.
  const QString scratch = QString::fromStdString(pc.machine().scratch());
  const QString agent = scratch + "/agent/Tarnwick.exe";
  QDir().mkpath(scratch + "/agent");
  QVERIFY(QFile::copy("/bin/sleep", agent));
  const QString installer = pc.programDir() + "/localServer/TarnwickInstall.exe";
  pc.machine().writeFile(installer.toStdString(),
                         "#!/bin/sh\necho run >> \"$0.runs\"\n'" + agent.toStdString() +
                             "' 120 </dev/null >/dev/null 2>&1 &\necho $! >> \"$0.agents\"\n");
  QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const auto noted = [&](const char* what) {
    return QString::fromStdString(
               platform::testing::TempMachine::readFile((installer + what).toStdString()))
        .split('\n', Qt::SkipEmptyParts);
  };
  struct AgentsStop {
    std::function<QStringList()> ids;
    ~AgentsStop() {
      for (const QString& id : ids()) platform::process::terminate(id.toInt());
    }
  } stop{[&] { return noted(".agents"); }};
  // The control that comes with the agent, registered on the machine.
  QCOMPARE(
      platform::process::runAndWait(
          platform::knownfolders::path(platform::knownfolders::Folder::System32) + "/regsvr32.exe",
          {VELMORA_QUENLIDA_CONTROL, "/s"}, "", 60000),
      0);
  QVERIFY(XCommon::CheckLocalNewServerEx() == CHECK_NEED_REPAIR);

  pc.start(textOf(1, {item(protocol::kLocalServer), item(protocol::kQuenlida)}));
  QVERIFY(pc.answersAre({answer(1, 0, true), answer(1, 1, true), over(1)}));
  QCOMPARE(noted(".runs").size(), 1);
  QCOMPARE(XCommon::CheckLocalNewServerEx(), CHECK_NORMAL);

  // While the agent runs there is nothing to do for it; the control's repair installs anyway.
  QCOMPARE(pc.send(textOf(2, {item(protocol::kLocalServer)})), 0);
  QCOMPARE(noted(".runs").size(), 1);
  QCOMPARE(pc.send(textOf(3, {item(protocol::kQuenlida)})), 0);
  QCOMPARE(noted(".runs").size(), 2);
  QCOMPARE(pc.answers().mid(3),
           (QStringList{answer(2, 0, true), over(2), answer(3, 0, true), over(3)}));
}

void TestRepairProgram::eachModuleLoadsOnItsOwn_data() {
  QTest::addColumn<QString>("missing");
  QTest::addColumn<bool>("driverOk");
  QTest::addColumn<bool>("settingOk");
  QTest::newRow("driver module") << "Estrovel.dll" << false << true;
  QTest::newRow("system-check module") << "Dormaine.dll" << true << false;
}

void TestRepairProgram::eachModuleLoadsOnItsOwn() {
  QFETCH(QString, missing);
  QFETCH(bool, driverOk);
  QFETCH(bool, settingOk);
  RepairPc pc;
  QVERIFY(QFile::remove(pc.programDir() + "/" + missing));
  spoilIeSettingOne();
  pc.start(textOf(4, {item(protocol::kDriver, kRsaDriver), item(protocol::kIeSetting, "1"),
                      item(protocol::kRootCert)}));
  // The missing module fails its own items only; the list of the other is read all the same.
  QVERIFY(pc.answersAre(
      {answer(4, 0, driverOk), answer(4, 1, settingOk), answer(4, 2, true), over(4)}));
  QCOMPARE(ieSettingOneAsListed(), settingOk);
  QVERIFY(httpsRootInStore(pc.programDir()));
}

void TestRepairProgram::logsIntoTheAssistantsFolderForTheUserAlone() {
  RepairPc pc;
  pc.start("");
  QVERIFY(pc.answersAre({"over_ok"}));
  QVERIFY(waitUntil([] { return logText().contains("SendCheckResult:over_ok"); }));
  const QStringList lines = logText().split("\r\n", Qt::SkipEmptyParts);
  const QRegularExpression form(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}\]  \[(Debug|Info|Warning|Critiacal|Error):\] )"
      R"(File:\(.*\) Line:\(\d+\) Function:\(.*\) .*$)");
  QVERIFY(!lines.isEmpty());
  for (const QString& line : lines) QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
  QCOMPARE(modeOf(logFolder()), 0700u);
  QCOMPARE(modeOf(logFile()), 0600u);
}

QTEST_MAIN(TestRepairProgram)
#include "tst_repair_program.moc"
