// Fenwarra.exe as the suite's installer runs it, with every program it starts recording its run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "launchers/wait_for.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using launchers::testing::WaitFor;
using platform::testing::runCommand;
using platform::testing::TempMachine;

// Each setupExe is a name inside the suite's driver folder, and each uninstallKey names an entry
// under the Uninstall registry key. The uninstall test writes an entry for AToken only, so BToken
// stands for a driver that is listed but not installed.
const char kDrivers[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<drivers>
  <driver>
    <item name="setupExe" value="ASetup.exe"/>
    <item name="uninstallKey" value="AToken"/>
    <item name="quiteCmd" value="/S"/>
  </driver>
  <driver>
    <item name="setupExe" value="BSetup.exe"/>
    <item name="uninstallKey" value="BToken"/>
    <item name="quiteCmd" value="/S"/>
  </driver>
</drivers>
)";

// The current emulated PC as 64- or 32-bit Windows.
bool SetBitness(bool is64) {
  // The current facts are read first and written back with one field changed, so the PC's other
  // properties stay as they were.
  platform::machine::Facts facts = platform::machine::facts();
  facts.is64Bit = is64;
  return platform::machine::writeFacts(facts);
}

// Runs the real Fenwarra.exe from a suite folder in the emulated PC's scratch space. The programs
// it starts are copies of the recording tool, so a test reads back from the journal what ran, with
// which arguments and in what order.
class SetupTool : public ::testing::Test {
 protected:
  // May be called again within one test: it overwrites the copied programs but leaves the old
  // journal in place. A failed assertion here ends only this method, not the test that called it.
  void Prepare(bool is64) {
    ASSERT_TRUE(SetBitness(is64));
    suite_ = machine_.scratch() + "/suite";
    journal_ = machine_.scratch() + "/journal.txt";
    // The setup tool inherits this variable and passes it on to the programs it starts. Without it
    // a recording tool exits with 0 and writes nothing.
    setenv("VELMORA_TOOL_JOURNAL", journal_.c_str(), 1);
    unsetenv("VELMORA_TOOL_FAIL");
    // Fenwarra.exe looks for its drivers, scripts and packages relative to its own program folder,
    // so it has to be copied into the suite rather than run from the build folder.
    Copy(std::string(VELMORA_SUITE_DIR) + "/Fenwarra.exe", suite_ + "/Fenwarra.exe");
    for (const char* file : {"driver/ASetup.exe", "driver/BSetup.exe", "Velmora.exe"})
      Copy(RECORDING_TOOL, suite_ + "/" + file);
    // The setup tool starts these three by bare name, without a folder, so their recording copies
    // go into the emulated system folder instead of the suite.
    const std::string system32 =
        platform::knownfolders::path(platform::knownfolders::Folder::System32);
    for (const char* tool : {"regsvr32.exe", "regedit.exe", "msiexec.exe"})
      Copy(RECORDING_TOOL, system32 + "/" + tool);
    machine_.writeFile(suite_ + "/config/driverCfg.xml", kDrivers);
    // The content does not matter: the setup tool only checks that these files exist, and the
    // recording tools log their paths without opening them.
    for (const char* file :
         {"control/netonex.msi", "config/rootCert/quolt_sm2.reg", "config/rootCert/httpsroot.reg"})
      machine_.writeFile(suite_ + "/" + file, "x");
  }
  void TearDown() override {
    unsetenv("VELMORA_TOOL_JOURNAL");
    unsetenv("VELMORA_TOOL_FAIL");
    // The processes are looked up by name because a test that stops early on a failed assertion
    // can leave its programs running.
    for (const char* exe : {"VelmoraService.exe", "Velmora.exe", "TarnwickProtect.exe"})
      for (int pid : platform::process::findAllByName(exe)) platform::process::terminate(pid);
  }
  static void Copy(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }

  // The setup tool's exit code; its messages in `output`.
  int Fenwarra(const std::string& options, std::string* output = nullptr) {
    // The messages are read through a pipe, which a started assistant also holds open. Here that
    // assistant is a recording tool that ends after about 50 ms, so the read ends soon as well.
    int status = 0;
    const std::string out = runCommand(
        "QT_QPA_PLATFORM=offscreen '" + suite_ + "/Fenwarra.exe' " + options + " 2>&1", &status);
    if (output) *output = out;
    return status;
  }
  // The runs in the order they began; each must have ended before the next began.
  std::vector<std::string> Runs() const {
    // A journal that does not exist yet gives no runs. A last run with no end line is accepted, so
    // the assistant counts as soon as it has begun. The checks are EXPECT ones because ASSERT
    // cannot be used in a method that returns a value.
    std::vector<std::string> runs;
    std::istringstream in(TempMachine::readFile(journal_));
    // The run that has begun and not yet ended, with its arguments; empty between runs.
    std::string open;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("begin ", 0) == 0) {
        EXPECT_TRUE(open.empty()) << line << " began while " << open << " ran";
        open = line.substr(6);
        runs.push_back(open);
      } else if (line.rfind("end ", 0) == 0) {
        // The end line carries the name alone, so it is compared with the start of the open run:
        // "end ASetup.exe" closes "ASetup.exe /S".
        EXPECT_EQ(open.rfind(line.substr(4), 0), 0u) << line << " after " << open;
        open.clear();
      }
    }
    return runs;
  }
  std::string Native(const std::string& relative) const { return suite_ + "/" + relative; }

  TempMachine machine_;
  std::string suite_;
  std::string journal_;
};

TEST_F(SetupTool, InstallRunsItsStepsOneAfterAnotherOn64And32BitPCs) {
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    // Both passes share one emulated PC, so the first pass's journal must go or its runs would be
    // counted again. The path is spelled out because journal_ is still empty before the first
    // Prepare.
    fs::remove(machine_.scratch() + "/journal.txt");
    Prepare(is64);
    // The setup tool looks for the control where 32-bit programs have their system folder. The
    // file written in the 64-bit pass stays in syswow64, and the 32-bit pass does not see it
    // because it looks in system32.
    const std::string systemDir = is64 ? "C:\\windows\\syswow64" : "C:\\windows\\system32";
    // On the 32-bit PC the control is not there: its registration is skipped, nothing else.
    if (is64) machine_.writeFile(platform::paths::toNative(systemDir + "\\NetONEX.dll"), "control");
    std::string out;
    EXPECT_EQ(Fenwarra("--install", &out), 0) << out;
    // The assistant runs on its own after the setup's end.
    ASSERT_TRUE(
        WaitFor([&] { return Runs().size() >= (is64 ? 8u : 6u); }, std::chrono::seconds(20)));
    // Two driver setups, one package, two certificate imports and the assistant make 6 runs;
    // unregistering and registering the control again makes 8.
    std::vector<std::string> expected = {"ASetup.exe /S", "BSetup.exe /S"};
    if (is64) {
      // regsvr32 receives the control's path in Windows form, while msiexec and regedit below
      // receive native paths with forward slashes.
      expected.push_back("regsvr32.exe " + systemDir + "\\NetONEX.dll /u /s");
      expected.push_back("regsvr32.exe " + systemDir + "\\NetONEX.dll /s");
    }
    expected.push_back("msiexec.exe /i " + Native("control/netonex.msi") + " /qn");
    expected.push_back("regedit.exe /s " + Native("config/rootCert/quolt_sm2.reg"));
    expected.push_back("regedit.exe /s " + Native("config/rootCert/httpsroot.reg"));
    expected.push_back("Velmora.exe /s");
    EXPECT_EQ(Runs(), expected) << out;
  }
}

TEST_F(SetupTool, AFailedOrMissingStepIsNamedAndCountsButTheOthersStillRun) {
  Prepare(true);
  // Set after Prepare, which clears it. The recording tools named here still log their runs and
  // then exit with 3 and 5; all others exit with 0.
  setenv("VELMORA_TOOL_FAIL", "ASetup.exe=3,msiexec.exe=5", 1);
  fs::remove(Native("config/rootCert/quolt_sm2.reg"));
  std::string out;
  // The result is the setup tool's own code for a failed step, whatever the programs returned:
  // neither 3 nor 5 is passed on.
  EXPECT_EQ(Fenwarra("--install", &out), 2);
  EXPECT_NE(
      out.find("driver setup failed: " + Native("driver/ASetup.exe") + " ended with exit code 3"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("NetONEX package failed: msiexec.exe ended with exit code 5"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("root certificate import failed: missing file " +
                     Native("config/rootCert/quolt_sm2.reg")),
            std::string::npos)
      << out;
  // Five runs: two driver setups, the package, the one script that is left and the assistant. The
  // control is not on this PC, so regsvr32 does not run, and the missing script never reaches
  // regedit.
  ASSERT_TRUE(WaitFor([&] { return Runs().size() >= 5u; }, std::chrono::seconds(20)));
  EXPECT_EQ(Runs(),
            (std::vector<std::string>{"ASetup.exe /S", "BSetup.exe /S",
                                      "msiexec.exe /i " + Native("control/netonex.msi") + " /qn",
                                      "regedit.exe /s " + Native("config/rootCert/httpsroot.reg"),
                                      "Velmora.exe /s"}));
}

TEST_F(SetupTool, OptionsDecideWhatRuns) {
  Prepare(true);
  EXPECT_EQ(Fenwarra(""), 0);
  EXPECT_TRUE(Runs().empty()) << "no option: nothing happens";
  // The parser ends the program itself on an unknown option, before any step starts, so the
  // journal is still empty.
  EXPECT_EQ(Fenwarra("--bogus"), 1);
  EXPECT_TRUE(Runs().empty());
  // This call comes last because it fills the journal that the checks above expect to be empty.
  // The order of the options makes no difference: --install is tested first.
  EXPECT_EQ(Fenwarra("--uninstall --install"), 0);
  ASSERT_TRUE(WaitFor([&] { return Runs().size() >= 6u; }, std::chrono::seconds(20)));
  EXPECT_EQ(Runs().front(), "ASetup.exe /S") << "both options: the install steps only";
}

TEST_F(SetupTool, UninstallStopsTheSuiteThenRunsTheUninstallersAsTheirEntriesSay) {
  Prepare(true);
  // On 64-bit Windows the uninstall entries of 32-bit programs are kept under WOW6432Node, which
  // matches the Prepare(true) above.
  const std::string uninstall =
      "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  Copy(RECORDING_TOOL, platform::paths::toNative("C:\\Program Files (x86)\\A Token\\a uninst.exe"));
  using platform::reg::Root;
  // The quoted program path contains spaces, and so does the quoted argument. The command is split
  // into the program, "/remove" and "x y", and then the driver's "/S" is added. The journal joins
  // arguments with spaces, so the quotes do not appear in the expected line.
  ASSERT_EQ(platform::reg::writeString(
                Root::LocalMachine, uninstall + "AToken", "UninstallString",
                "\"C:\\Program Files (x86)\\A Token\\a uninst.exe\" /remove \"x y\""),
            0);
  // A bare program name skips the check for a missing file. The name is compared without regard to
  // case, so "MsiExec.exe" is recognised as the installer and gets "/qn" instead of "/S". The
  // journal shows the lower-case name of the recording copy.
  ASSERT_EQ(platform::reg::writeString(
                Root::LocalMachine, uninstall + "{3226E63B-5199-44A3-AA18-6E9A683CB59A}",
                "UninstallString", "MsiExec.exe /X{3226E63B-5199-44A3-AA18-6E9A683CB59A}"),
            0);
  // The suite running: two assistants, the token watcher and the watchdog.
  for (const char* name : {"Velmora.exe", "VelmoraService.exe", "TarnwickProtect.exe"})
    Copy(FAKE_PROGRAM, machine_.scratch() + "/running/" + name);
  // Kept by process id so that both assistants are checked one by one after the uninstall.
  std::vector<int> running;
  for (const char* name :
       {"Velmora.exe", "Velmora.exe", "VelmoraService.exe", "TarnwickProtect.exe"}) {
    const auto r = platform::process::shellOpen(machine_.scratch() + "/running/" + name);
    ASSERT_TRUE(r.ok);
    running.push_back(r.pid);
  }
  std::string out;
  EXPECT_EQ(Fenwarra("--uninstall", &out), 0) << out;
  for (int pid : running) EXPECT_FALSE(platform::process::isAlive(pid)) << pid;
  // BToken has no entry: skipped.
  EXPECT_EQ(Runs(),
            (std::vector<std::string>{"a uninst.exe /remove x y /S",
                                      "msiexec.exe /X{3226E63B-5199-44A3-AA18-6E9A683CB59A} /qn"}))
      << out;
}

}  // namespace

namespace {

// The suite's own checks of the PC, run from the suite folder: "name=value" per check.
std::map<std::string, std::string> SuiteChecks(const std::string& suite) {
  // The log goes beside the suite folder and stays out of the parsed output; it is shown only when
  // the probe fails.
  const std::string log = suite + "/../suite-checks.txt";
  int status = -1;
  const std::string out = runCommand("'" + suite + "/SuiteChecks.exe' 2>'" + log + "'", &status);
  std::map<std::string, std::string> checks;
  EXPECT_EQ(status, 0) << TempMachine::readFile(log);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first equals sign and drops lines without one. A check that was not printed
    // later reads as an empty string from the map, which fails the comparison with its expected
    // value.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) checks[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return checks;
}

// Whether NSS lists the nickname trusted to vouch for TLS servers, and for nothing else.
bool TrustedForTls(const std::string& listing, const std::string& nick) {
  // The three trust fields stand for TLS, e-mail and code signing, and C marks a CA trusted for
  // servers. A line "CFCA_CA   C,,  " matches, while "CFCA_CA   CT,C,C" does not. The nickname
  // goes into the pattern unescaped, so it must not contain regex characters.
  return std::regex_search(listing, std::regex("(^|\n)" + nick + " +C,, *(\n|$)"));
}

// On a fresh emulated PC with the real setups and tools: what --install leaves on the PC, and
// what --uninstall takes away again, on 64- and 32-bit Windows.
TEST(SetupToolOnAFreshPc, InstallsDriversControlAndRootsThenUninstallRemovesTheDrivers) {
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    // A new PC for each pass, so nothing installed in the 64-bit pass can satisfy a check in the
    // 32-bit one.
    TempMachine machine;
    ASSERT_TRUE(SetBitness(is64));
    const std::string tool = "'" + std::string(VELMORA_STANDINS_DIR) + "/emulated-pc'";
    int status = 0;
    const std::string init = runCommand(tool + " init '" + machine.root() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << init;
    const std::string suite = machine.scratch() + "/suite";
    fs::create_directories(suite);
    for (const char* part : {"Fenwarra.exe", "config", "driver", "control", "ssl"})
      fs::copy(std::string(VELMORA_SUITE_DIR) + "/" + part, suite + "/" + part,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(FAKE_PROGRAM, suite + "/Velmora.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(SUITE_CHECKS_PROBE, suite + "/SuiteChecks.exe",
                  fs::copy_options::overwrite_existing);
    const std::string cert =
        runCommand("'" + std::string(VELMORA_SOURCE_DIR) + "/scripts/make-agent-cert' '" + suite +
                       "' --force 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << cert;
    setenv("VELMORA_DRIVER_SETUP_DELAY", "0", 1);

    // Its messages go to a file: the assistant it starts keeps a pipe open for as long as it
    // runs.
    auto fenwarra = [&](const std::string& option) {
      // Each call overwrites the log and sets the shared status, so both must be checked before
      // the next command runs.
      const std::string log = machine.scratch() + "/fenwarra.txt";
      runCommand("QT_QPA_PLATFORM=offscreen '" + suite + "/Fenwarra.exe' " + option + " >'" + log +
                     "' 2>&1",
                 &status);
      return TempMachine::readFile(log);
    };
    const std::string out = fenwarra("--install");
    EXPECT_EQ(status, 0) << out;
    const std::string uninstall = std::string(is64 ? "SOFTWARE\\WOW6432Node\\" : "SOFTWARE\\") +
                                  "Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    using platform::reg::Root;
    for (const char* key : {"VelmoraRsaToken", "VelmoraSm2Token"})
      EXPECT_TRUE(platform::reg::keyExists(Root::LocalMachine, uninstall + key)) << key << "\n"
                                                                                 << out;
    EXPECT_TRUE(platform::paths::exists(
        std::string(is64 ? "C:\\Program Files (x86)" : "C:\\Program Files") +
        "\\SYAN\\npNetONE\\NetONEX.dll"))
        << out;
    const std::string thumb = platform::profile::getString(suite + "/config/rootCert/httpsroot.ini",
                                                           "HTTPSROOT", "ROOTTHUMBPRINT", "");
    // An empty thumbprint would leave only the parent key's path in the check below, which could
    // then pass without the certificate.
    ASSERT_FALSE(thumb.empty());
    EXPECT_TRUE(platform::reg::keyExists(
        Root::LocalMachine,
        "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" + thumb));
    EXPECT_TRUE(WaitFor([] { return platform::process::findByName("Velmora.exe") != 0; },
                        std::chrono::seconds(20)));
    // Started with the user's own rights, not the setup's.
    const std::string environment = TempMachine::readFile(
        "/proc/" + std::to_string(platform::process::findByName("Velmora.exe")) + "/environ");
    // Entries in this file are separated by NUL characters. The explicit length of 22 keeps the
    // closing NUL in the search text, so the value must be exactly 1 and not merely start with it.
    EXPECT_NE(environment.find(std::string("VELMORA_USER_RIGHTS=1\0", 22)), std::string::npos);

    // The suite's own checks find drivers, control and roots in order. Firefox is no store the
    // setup writes: its check puts the agent's roots there as the assistant's first check does,
    // and NSS itself then lists them, trusted for TLS servers only.
    std::map<std::string, std::string> checks = SuiteChecks(suite);
    EXPECT_EQ(checks["drivers"], "2");
    for (const char* key : {"VelmoraRsaToken", "VelmoraSm2Token"}) {
      SCOPED_TRACE(key);
      const std::string driver = std::string("driver.") + key;
      EXPECT_EQ(checks[driver + ".installed"], "true");
      EXPECT_EQ(checks[driver + ".program"], "true");
      EXPECT_EQ(checks[driver + ".skfPath"], "normal");
      EXPECT_EQ(checks[driver + ".skfLibrary"], "true");
    }
    EXPECT_EQ(checks["control"], "true");
    EXPECT_EQ(checks["roots"], "normal");
    EXPECT_EQ(checks["firefox"], "normal");
    const std::string profile = runCommand(tool + " firefox 2>&1", &status);
    ASSERT_EQ(status, 0) << profile;
    // The first line of the tool's output is the Firefox profile folder. The "sql:" prefix makes
    // certutil open the profile's SQLite certificate database.
    const std::string listing = runCommand(
        "certutil -L -d 'sql:" + profile.substr(0, profile.find('\n')) + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << listing;
    for (const char* nick : {"CFCA_CA", "ssl_tarnwickroot", "ssl_tarnwickca"})
      EXPECT_TRUE(TrustedForTls(listing, nick)) << nick << "\n" << listing;

    const std::string removed = fenwarra("--uninstall");
    EXPECT_EQ(status, 0) << removed;
    for (const char* key : {"VelmoraRsaToken", "VelmoraSm2Token"})
      EXPECT_FALSE(platform::reg::keyExists(Root::LocalMachine, uninstall + key)) << key << "\n"
                                                                                  << removed;
    EXPECT_EQ(platform::process::findByName("Velmora.exe"), 0);
    // The driver list is still in the suite folder, so the probe reports each driver again, this
    // time as not installed.
    checks = SuiteChecks(suite);
    for (const char* key : {"VelmoraRsaToken", "VelmoraSm2Token"})
      EXPECT_EQ(checks[std::string("driver.") + key + ".installed"], "false") << key;
    unsetenv("VELMORA_DRIVER_SETUP_DELAY");
  }
}

}  // namespace
