// The vendors' driver setups of the suite and their uninstallers, run as the driver module and
// the setup tool run them, on machines of the tests' own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver_setup.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"

namespace fs = std::filesystem;
namespace reg = platform::reg;
using platform::testing::TempMachine;

namespace {

// Pairs a setup program with the values it is expected to have been built with; the tests derive
// the places to inspect from them.
struct VendorCase {
  const char* setup;
  driversetup::Vendor vendor;
};

// The vendor is filled by position, in the order product, publisher, version, uninstall key, CSP
// name, library, program, uninstaller. All are strings, so two swapped values would still compile.
const VendorCase kRsa = {
    "VelmoraRsaTokenSetup.exe",
    {"Velmora RSA Token", "Velmora", "1.0.0.1", "VelmoraRsaToken", "Velmora RSA Token CSP v1.0",
     "vrsaskf.dll", "vrsamgr.exe", "vrsauninst.exe"}};
const VendorCase kSm2 = {
    "VelmoraSm2TokenSetup.exe",
    {"Velmora SM2 Token", "Velmora", "1.0.0.1", "VelmoraSm2Token", "Velmora SM2 Token CSP v1.0",
     "vsm2skf.dll", "vsm2mgr.exe", "vsm2uninst.exe"}};

std::string setupPath(const VendorCase& c) {
  return std::string(VELMORA_SUITE_DIR) + "/driver/" + c.setup;
}

std::string onPc(const std::string& windowsPath) { return platform::paths::toNative(windowsPath); }

std::string readAll(const std::string& path) { return TempMachine::readFile(path); }

// Changes only these two facts and writes them to the test machine, where the setup, a process of
// its own, picks them up. A failed ASSERT here leaves this helper but not the calling test.
void setFacts(bool is64, bool elevated) {
  platform::machine::Facts f = platform::machine::facts();
  f.is64Bit = is64;
  f.elevated = elevated;
  ASSERT_TRUE(platform::machine::writeFacts(f));
}

std::string readString(const std::string& key, const std::string& name) {
  std::string v;
  reg::readString(reg::Root::LocalMachine, key, name, &v);
  return v;
}

// The uninstall entry's command split as Windows starts it: the program and its arguments.
std::vector<std::string> uninstallCommandLine(const driversetup::Vendor& v) {
  // With "C:\Program Files (x86)\Velmora RSA Token\vrsauninst.exe" /remove in the entry, the text
  // between the quotes becomes the first element and /remove the second. A command without a
  // leading quote gives an empty list, so callers check for a size of two before they index it.
  const std::string command = readString(driversetup::uninstallKey(v), "UninstallString");
  if (command.empty() || command[0] != '"') return {};
  const size_t close = command.find('"', 1);
  std::vector<std::string> line = {command.substr(1, close - 1)};
  for (std::string& a : platform::process::splitCommandLine(command.substr(close + 1)))
    line.push_back(a);
  return line;
}

int run(const std::string& program, std::vector<std::string> args) {
  return platform::process::runAndWait(onPc(program), args, std::string(), 60000);
}

// Nothing of the vendor's driver on the PC.
void expectNothingOf(const driversetup::Vendor& v) {
  // Both files and both registry keys are looked at, so a removal that stopped halfway is noticed.
  EXPECT_FALSE(fs::exists(onPc(driversetup::installDir(v))));
  EXPECT_FALSE(fs::exists(onPc(driversetup::libraryPath(v))));
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, driversetup::providerKey(v)));
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, driversetup::uninstallKey(v)));
}

// Other tests may run a setup of the same name at the same time.
bool runsAs(const std::string& name, int pid) {
  for (int found : platform::process::findAllByName(name))
    if (found == pid) return true;
  return false;
}

// A started program is not our child: its end shows only in the process list.
bool ended(int pid) {
  // Polls every 10 ms for up to 3000 rounds, about 30 seconds. The process is asked once more at
  // the end, so running out of rounds gives false.
  for (int i = 0; i < 3000 && platform::process::isAlive(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !platform::process::isAlive(pid);
}

// Each test gets a new fixture object and with it a machine of its own. The delay variable is
// inherited by the setups started from the test, and zero spares them the default half second.
class DriverSetup : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VELMORA_DRIVER_SETUP_DELAY", "0", 1); }
  void TearDown() override { unsetenv("VELMORA_DRIVER_SETUP_DELAY"); }
  TempMachine machine_;
};

}  // namespace

TEST_F(DriverSetup, InstallsWhatTheDriverListLooksForAndItsUninstallerRemovesIt) {
  struct Row {
    VendorCase c;
    bool is64;
    const char* programFile;  // where the vendor's program file lands
    const char* library;      // the library in the system folder, and the CSP's value
    const char* registry;     // the branch of both entries
  };
  // The expected places are written out in full instead of being taken from the driversetup
  // functions, so a wrong folder or registry branch there fails here. The RSA driver runs on both
  // kinds of PC to cover both branches.
  const Row rows[] = {
      {kRsa, true, "C:\\Program Files (x86)\\Velmora RSA Token\\vrsamgr.exe",
       "C:\\windows\\SysWOW64\\vrsaskf.dll", "SOFTWARE\\WOW6432Node\\Microsoft\\"},
      {kRsa, false, "C:\\Program Files\\Velmora RSA Token\\vrsamgr.exe",
       "C:\\windows\\system32\\vrsaskf.dll", "SOFTWARE\\Microsoft\\"},
      {kSm2, true, "C:\\Program Files (x86)\\Velmora SM2 Token\\vsm2mgr.exe",
       "C:\\windows\\SysWOW64\\vsm2skf.dll", "SOFTWARE\\WOW6432Node\\Microsoft\\"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.c.setup) + (r.is64 ? " 64-bit" : " 32-bit"));
    const driversetup::Vendor& v = r.c.vendor;
    setFacts(r.is64, true);
    // The rows share one machine, so this also shows that the row before left nothing of the same
    // driver behind.
    expectNothingOf(v);
    ASSERT_EQ(run(setupPath(r.c), {"/S"}), 0);

    EXPECT_TRUE(fs::is_regular_file(onPc(r.programFile)));
    // Compares the installed library with the one in the folder named after the uninstall key
    // beside the setup, which is the payload folder that the setup's main passes to install.
    EXPECT_EQ(readAll(onPc(r.library)), readAll(std::string(VELMORA_SUITE_DIR) + "/driver/" +
                                                v.uninstallKey + "/" + v.library));
    const std::string provider =
        std::string(r.registry) + "Cryptography\\Defaults\\Provider\\" + v.cspName;
    EXPECT_EQ(readString(provider, "SKFImage Path"), r.library);
    const std::string entry =
        std::string(r.registry) + "Windows\\CurrentVersion\\Uninstall\\" + v.uninstallKey;
    // Cutting at the last backslash turns C:\Program Files\Velmora RSA Token\vrsamgr.exe into
    // C:\Program Files\Velmora RSA Token, the value InstallPath should have.
    std::string windowsFolder = r.programFile;
    windowsFolder = windowsFolder.substr(0, windowsFolder.rfind('\\'));
    EXPECT_EQ(readString(entry, "InstallPath"), windowsFolder);
    EXPECT_EQ(readString(entry, "DisplayName"), v.product);
    EXPECT_EQ(readString(entry, "DisplayVersion"), "1.0.0.1");
    EXPECT_EQ(readString(entry, "UninstallString"),
              "\"" + windowsFolder + "\\" + v.uninstaller + "\" /remove");

    // The uninstaller that the entry names, started with its arguments and the silent switch.
    std::vector<std::string> line = uninstallCommandLine(v);
    ASSERT_EQ(line.size(), 2u);
    // The owner's execute bit comes from the chmod in install; without it the run below could not
    // start the file.
    struct stat st;
    ASSERT_EQ(::stat(onPc(line[0]).c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(run(line[0], {line[1], "/S"}), 0);
    expectNothingOf(v);
    // Removing what is gone already is no failure.
    EXPECT_EQ(run(setupPath(r.c), {"/remove", "/S"}), 0);
  }
}

TEST_F(DriverSetup, TheSetupAndItsUninstallerAreFoundByNameWhileTheyRun) {
  // Replaces the zero of SetUp with a window of 1.5 seconds, in which the process must be found by
  // name and the registry must still be untouched. The uninstaller started later inherits the same
  // delay.
  setenv("VELMORA_DRIVER_SETUP_DELAY", "1500", 1);
  const driversetup::Vendor& v = kRsa.vendor;
  platform::process::OpenResult started =
      platform::process::shellOpen(setupPath(kRsa), "/S", std::string(), true);
  ASSERT_TRUE(started.ok);
  // Running, and nothing laid down yet: the setup takes its time first.
  EXPECT_TRUE(runsAs(kRsa.setup, started.pid));
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, driversetup::uninstallKey(v)));
  ASSERT_TRUE(ended(started.pid));
  // The uninstall key is created in the last stage of install, so finding it shows that the files
  // and the CSP's key were made before.
  EXPECT_TRUE(reg::keyExists(reg::Root::LocalMachine, driversetup::uninstallKey(v)));

  const std::vector<std::string> line = uninstallCommandLine(v);
  ASSERT_EQ(line.size(), 2u);
  // shellOpen takes its arguments as one string, here "/remove /S", while run takes a list.
  started = platform::process::shellOpen(line[0], line[1] + " /S", std::string(), true);
  ASSERT_TRUE(started.ok);
  EXPECT_TRUE(runsAs(v.uninstaller, started.pid));
  ASSERT_TRUE(ended(started.pid));
  expectNothingOf(v);
}

// The rows with an unknown switch run elevated, so exit code 1 can only come from the switch. The
// last row puts /S first to show that parsing goes on after it. In every row the setup must leave
// before it changes anything.
TEST_F(DriverSetup, RefusesWithoutAdministratorRightsOrWithASwitchItDoesNotKnow) {
  struct Row {
    const char* name;
    bool elevated;
    std::vector<std::string> args;
    int exitCode;
  };
  const Row rows[] = {
      {"not elevated", false, {"/S"}, 5},
      {"unknown switch", true, {"/quiet"}, 1},
      {"unknown switch after the silent one", true, {"/S", "/D=C:\\x"}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    setFacts(true, r.elevated);
    EXPECT_EQ(run(setupPath(kRsa), r.args), r.exitCode);
    expectNothingOf(kRsa.vendor);
  }
}
