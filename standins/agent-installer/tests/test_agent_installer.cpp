#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "agent_setup.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_machine.h"

namespace fs = std::filesystem;
namespace reg = platform::reg;
using platform::testing::Quoted;
using platform::testing::Shell;
using platform::testing::TempMachine;

namespace {

std::string thumbprintOf(const std::string& pem) {
  std::string t = Shell("openssl x509 -in " + Quoted(pem) + " -noout -fingerprint -sha1");
  t = t.substr(t.find('=') + 1);
  t.erase(std::remove(t.begin(), t.end(), ':'), t.end());
  return t;
}

std::string derOf(const std::string& pem) {
  return Shell("openssl x509 -in " + Quoted(pem) + " -outform DER | od -An -v -tx1 | tr -d ' \\n'");
}

std::string hex(const std::vector<uint8_t>& bytes) {
  return platform::testing::Hex(std::string(bytes.begin(), bytes.end()));
}

// The properties of a serialized store element, by id.
std::map<uint32_t, std::vector<uint8_t>> blobProperties(const std::vector<uint8_t>& blob) {
  std::map<uint32_t, std::vector<uint8_t>> props;
  auto word = [&](size_t at) {
    return uint32_t(blob[at]) | uint32_t(blob[at + 1]) << 8 | uint32_t(blob[at + 2]) << 16 |
           uint32_t(blob[at + 3]) << 24;
  };
  size_t at = 0;
  while (at + 12 <= blob.size()) {
    const uint32_t id = word(at), n = word(at + 8);
    if (word(at + 4) != 1 || at + 12 + n > blob.size()) break;
    props[id].assign(blob.begin() + long(at + 12), blob.begin() + long(at + 12 + n));
    at += 12 + n;
  }
  EXPECT_EQ(at, blob.size()) << "the blob ends inside a property";
  return props;
}

struct Maker {
  const char* name;
  // Makes the certificates; the leaf lands in agentDir, the rest in suiteDir.
  bool (*make)(const std::string& agentDir, const std::string& suiteDir);
  bool leafBesideSuite;
};

bool installerMakes(const std::string& agentDir, const std::string& suiteDir) {
  std::string error;
  return agentsetup::writeHttpsCertificates(agentDir, suiteDir, &error);
}

bool scriptMakes(const std::string&, const std::string& suiteDir) {
  int status = -1;
  platform::testing::runCommand(std::string(VELMORA_SOURCE_DIR) + "/scripts/make-agent-cert " +
                                    Quoted(suiteDir) + " >/dev/null 2>&1",
                                &status);
  return status == 0;
}

// Waits for the fake agent at `exe` to report that it runs; its pid, 0 on time-out.
int waitStarted(const std::string& exe, int notPid = 0) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    const int pid = platform::profile::getInt(exe + ".started", "agent", "pid", 0);
    if (pid > 0 && pid != notPid && platform::process::isAlive(pid)) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// A suite with the installer in its localServer folder and a fake agent as its Tarnwick.exe.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    suite_ = m_.scratch() + "/suite";
    fs::create_directories(suite_ + "/localServer");
    fs::copy_file(INSTALLER, suite_ + "/localServer/TarnwickInstall.exe");
    fs::copy_file(FAKE_AGENT, suite_ + "/Tarnwick.exe");
    m_.writeFile(suite_ + "/config/cfg.ini", "[HTTP]\r\nHTTPPORT=1\r\n");
    m_.writeFile(suite_ + "/control/Quenlida10001.dll", "control");
  }
  void TearDown() override {
    for (const platform::process::Entry& e : platform::process::list())
      if (e.exePath.rfind(m_.root(), 0) == 0) platform::process::terminate(e.pid);
  }
  // Runs the installer with its output in a file: the agent it starts must not hold our pipe.
  int install(const std::vector<std::string>& args) {
    std::string line = Quoted(suite_ + "/localServer/TarnwickInstall.exe");
    for (const std::string& a : args) line += " " + Quoted(a);
    int status = -1;
    platform::testing::runCommand(line + " >" + Quoted(m_.scratch() + "/installer.log") + " 2>&1",
                                  &status);
    return status;
  }
  std::string rootThumbprint() const {
    return platform::profile::getString(suite_ + "/config/rootCert/httpsroot.ini", "HTTPSROOT",
                                        "ROOTTHUMBPRINT", "");
  }
  TempMachine m_;
  std::string suite_;
};

}  // namespace

TEST(HttpsChain, BothMakersGiveAChainThatTheStoreScriptAndTheSettingsDescribe) {
  const Maker makers[] = {{"installer", installerMakes, false},
                          {"make-agent-cert", scriptMakes, true}};
  for (const Maker& maker : makers) {
    SCOPED_TRACE(maker.name);
    TempMachine m;
    const std::string suite = m.scratch() + "/suite";
    const std::string agent = maker.leafBesideSuite ? suite : m.scratch() + "/agent";
    fs::create_directories(suite);
    fs::create_directories(agent);
    ASSERT_TRUE(maker.make(agent, suite));

    const std::string root = suite + "/ssl/sslcerts/rootcert.pem";
    const std::string ca = suite + "/ssl/sslcerts/cacert.pem";
    const std::string leaf = agent + "/config/velmorasslcert.pem";
    const std::string key = agent + "/config/velmorasslkey.pem";
    // root -> CA -> leaf, the leaf for the loopback address, its key beside it for the agent only.
    EXPECT_EQ(Shell("openssl verify -purpose sslserver -CAfile " + Quoted(root) + " -untrusted " +
                    Quoted(ca) + " " + Quoted(leaf)),
              leaf + ": OK");
    EXPECT_NE(Shell("openssl x509 -in " + Quoted(leaf) + " -noout -ext subjectAltName")
                  .find("IP Address:127.0.0.1"),
              std::string::npos);
    EXPECT_EQ(Shell("openssl x509 -in " + Quoted(leaf) + " -noout -pubkey"),
              Shell("openssl pkey -in " + Quoted(key) + " -pubout"));
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The agent presents the CA with its leaf.
    EXPECT_EQ(Shell("grep -c 'BEGIN CERTIFICATE' " + Quoted(leaf)), "2");
    EXPECT_EQ(TempMachine::readFile(suite + "/https/velmoraroot.pem"), TempMachine::readFile(root));
    // No private key of root or CA is left anywhere.
    EXPECT_EQ(Shell("grep -rl 'PRIVATE KEY' " + Quoted(m.scratch()) + " || true"), key);

    const std::string settings = suite + "/config/rootCert/httpsroot.ini";
    const std::string rootThumb =
        platform::profile::getString(settings, "HTTPSROOT", "ROOTTHUMBPRINT", "");
    const std::string caThumb =
        platform::profile::getString(settings, "HTTPSROOT", "CATHUMBPRINT", "");
    EXPECT_EQ(rootThumb, thumbprintOf(root));
    EXPECT_EQ(caThumb, thumbprintOf(ca));

    // The system's registry editor puts both into the machine's stores, named by thumbprint.
    ASSERT_EQ(platform::process::runAndWait(std::string(VELMORA_STANDINS_DIR) + "/regedit.exe",
                                            {"/s", suite + "/config/rootCert/httpsroot.reg"}),
              0);
    const struct {
      std::string key, pem;
    } stores[] = {
        {"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" + rootThumb, root},
        {"SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates\\" + caThumb, ca}};
    for (const auto& s : stores) {
      reg::Key k;
      ASSERT_EQ(reg::openKey(reg::Root::LocalMachine, s.key, reg::Access::Read, &k), 0) << s.key;
      reg::Value blob;
      ASSERT_EQ(reg::queryValue(k, "Blob", &blob), 0);
      EXPECT_EQ(blob.type, reg::REG_BINARY);
      auto props = blobProperties(blob.binary);
      EXPECT_EQ(hex(props[32]), derOf(s.pem));
      EXPECT_EQ(hex(props[3]), Shell("openssl x509 -in " + Quoted(s.pem) +
                                     " -outform DER | openssl dgst -sha1 -r | cut -d' ' -f1"));
      EXPECT_EQ(props[20].size(), 20u);
    }
  }
}

TEST_F(InstallerTest, InstallsTheSuitesAgentAndStartsItHidden) {
  ASSERT_EQ(install({"/S"}), 0);
  const std::string dir = m_.root() + "/drive_c/Program Files (x86)/Tarnwick";
  const std::string exe = dir + "/Tarnwick.exe";
  EXPECT_EQ(TempMachine::readFile(exe), TempMachine::readFile(FAKE_AGENT));
  EXPECT_EQ(TempMachine::readFile(dir + "/config/cfg.ini"), "[HTTP]\r\nHTTPPORT=1\r\n");
  EXPECT_EQ(TempMachine::readFile(dir + "/control/Quenlida10001.dll"), "control");
  // The watchdog beside the agent finds the roots it checks in its own folder.
  for (const char* file : {"ssl/sslcerts/rootcert.pem", "ssl/sslcerts/cacert.pem",
                           "config/rootCert/httpsroot.reg", "config/rootCert/httpsroot.ini"}) {
    EXPECT_FALSE(TempMachine::readFile(dir + "/" + file).empty()) << file;
    EXPECT_EQ(TempMachine::readFile(dir + "/" + file), TempMachine::readFile(suite_ + "/" + file))
        << file;
  }
  std::string run;
  ASSERT_TRUE(reg::readString(reg::Root::CurrentUser,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Tarnwick",
                              &run));
  EXPECT_EQ(run, "C:\\Program Files (x86)\\Tarnwick\\Tarnwick.exe");
  const int first = waitStarted(exe);
  ASSERT_GT(first, 0);
  EXPECT_EQ(platform::profile::getInt(exe + ".started", "agent", "hidden", 0), 1);
  const std::string thumb = rootThumbprint();
  EXPECT_EQ(thumb.size(), 40u);

  // Installed again: its own running agent is replaced, its certificates kept.
  fs::remove(exe + ".started");
  ASSERT_EQ(install({"/S"}), 0);
  const int second = waitStarted(exe, first);
  ASSERT_GT(second, 0);
  EXPECT_FALSE(platform::process::isAlive(first));
  EXPECT_EQ(rootThumbprint(), thumb);

  // Certificates that no longer belong together are made anew.
  fs::remove(suite_ + "/ssl/sslcerts/cacert.pem");
  ASSERT_EQ(install({"/S"}), 0);
  EXPECT_NE(rootThumbprint(), thumb);
  EXPECT_EQ(TempMachine::readFile(dir + "/ssl/sslcerts/cacert.pem"),
            TempMachine::readFile(suite_ + "/ssl/sslcerts/cacert.pem"));
  EXPECT_EQ(Shell("openssl verify -CAfile " + Quoted(suite_ + "/ssl/sslcerts/rootcert.pem") +
                  " -untrusted " + Quoted(suite_ + "/ssl/sslcerts/cacert.pem") + " " +
                  Quoted(dir + "/config/velmorasslcert.pem") + " | sed 's/.*: //'"),
            "OK");
}

TEST_F(InstallerTest, TakesTheFolderFromTheCommandLineAndFailsWithoutAnAgent) {
  ASSERT_EQ(install({"/S", "/D=C:\\Signing", "Agent"}), 0);
  EXPECT_GT(waitStarted(m_.root() + "/drive_c/Signing Agent/Tarnwick.exe"), 0);
  EXPECT_FALSE(fs::exists(m_.root() + "/drive_c/Program Files (x86)/Tarnwick"));

  fs::remove(suite_ + "/Tarnwick.exe");
  EXPECT_EQ(install({"/S", "/D=C:\\Other"}), 2);
  EXPECT_FALSE(fs::exists(m_.root() + "/drive_c/Other/Tarnwick.exe"));
}
