// The watchdog as it runs on an emulated PC: its start checks and repairs, then its watch of the
// agent, which is a stand-in that notes its starts beside itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launchers/wait_for.h"
#include "platform/com/runtime.h"
#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using launchers::testing::WaitFor;
using platform::testing::runCommand;
using platform::testing::TempMachine;

const std::string kSuite = VELMORA_SUITE_DIR;
const std::string kStandins = VELMORA_STANDINS_DIR;

struct Start {
  int pid;
  long long ms;
};

class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A fresh emulated PC with the suite's setup done: controls registered, the agent's root and CA
  // in the machine's stores, a Firefox profile with its database.
  void Fresh() {
    if (machine_) TearDown();
    machine_.reset();
    machine_ = std::make_unique<TempMachine>();
    int status = 0;
    const std::string out =
        runCommand("'" + kStandins + "/emulated-pc' init '" + machine_->root() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    suite_ = machine_->scratch() + "/suite";
    for (const char* file : {"TarnwickProtect.exe", "ssl/sslutil/certutil.exe",
                             "control/NetONEX.dll", "control/Quenlida10001.dll", "config/cfg.ini"})
      Ship(kSuite + "/" + file, file);
    Ship(FAKE_PROGRAM, "Tarnwick.exe");
    const std::string cert = runCommand(
        "'" + std::string(VELMORA_SOURCE_DIR) + "/scripts/make-agent-cert' '" + suite_ + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << cert;
    // The suite's setup put the certificates into the machine's stores.
    ASSERT_EQ(platform::process::runAndWait("regedit.exe", {"/s", RegScript()}, "", 30000), 0);
  }

  void TearDown() override {
    for (int pid : platform::process::findAllByName("TarnwickProtect.exe")) {
      platform::process::requestStop(pid);
      WaitFor([pid] { return !platform::process::isAlive(pid); }, std::chrono::seconds(10));
      platform::process::terminate(pid);
    }
    for (int pid : platform::process::findAllByName("Tarnwick.exe"))
      platform::process::terminate(pid);
  }

  void Ship(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(suite_ + "/" + to).parent_path());
    fs::copy_file(from, suite_ + "/" + to, fs::copy_options::overwrite_existing);
  }
  std::string RegScript() const { return suite_ + "/config/rootCert/httpsroot.reg"; }

  int StartWatchdog() {
    const platform::process::OpenResult r =
        platform::process::shellOpen(suite_ + "/TarnwickProtect.exe", "", "", true);
    EXPECT_TRUE(r.ok);
    return r.pid;
  }

  std::string LogText() const {
    const std::string folder =
        platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData) +
        "/Velmora/log";
    std::string text;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind("httpServerProtect_", 0) == 0)
        text += TempMachine::readFile(it->path().string());
    return text;
  }
  bool LogHas(const std::string& text) const { return LogText().find(text) != std::string::npos; }
  size_t LogAt(const std::string& text) const { return LogText().find(text); }

  std::vector<Start> Starts() const {
    std::vector<Start> starts;
    std::istringstream in(TempMachine::readFile(suite_ + "/Tarnwick.exe-starts.txt"));
    Start s{};
    while (in >> s.pid >> s.ms) starts.push_back(s);
    return starts;
  }
  bool WaitForStarts(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    return WaitFor([&] { return Starts().size() >= n; }, bound);
  }

  std::unique_ptr<TempMachine> machine_;
  std::string suite_;
};

std::string StoreKey(const std::string& store, const std::string& settingsFile, const char* key) {
  std::string thumb;
  std::ifstream in(settingsFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) thumb = line.substr(line.find('=') + 1);
  }
  while (!thumb.empty() && (thumb.back() == '\r' || thumb.back() == ' ')) thumb.pop_back();
  return "SOFTWARE\\Microsoft\\SystemCertificates\\" + store + "\\Certificates\\" + thumb;
}

bool ControlCreates(const char* progIdOrClsid, bool byProgId) {
  namespace com = platform::com;
  com::CoInitialize(nullptr);
  com::CLSID clsid{};
  const com::HRESULT found = byProgId ? com::CLSIDFromProgID(progIdOrClsid, &clsid)
                                      : com::CLSIDFromString(progIdOrClsid, &clsid);
  void* object = nullptr;
  const bool ok = found == com::S_OK &&
                  com::SUCCEEDED(com::CoCreateInstance(clsid, nullptr, com::CLSCTX_ALL,
                                                       com::IID_IUnknown, &object)) &&
                  object;
  if (object) static_cast<com::IUnknown*>(object)->Release();
  com::CoUninitialize();
  return ok;
}

std::string FirefoxListing() {
  const std::string profile =
      platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData) +
      "/Mozilla/Firefox/Profiles/velmora.default-release";
  return runCommand("certutil -L -d 'sql:" + profile + "' 2>&1");
}

bool Trusted(const std::string& listing, const std::string& nick) {
  return std::regex_search(listing, std::regex("(^|\n)" + nick + " +C,, *(\n|$)"));
}

// Each start check with the thing it looks at present and missing: what is missing is put right
// before the agent is started, and what is there is left alone.
TEST_F(Watchdog, StartChecksRepairWhatIsMissingBeforeTheAgentStarts) {
  struct Case {
    const char* name;
    bool netonexUnregistered, quenlidaUnregistered, rootMissing, noFirefox, xp;
  };
  const Case cases[] = {
      {"all in place", false, false, false, false, false},
      {"NetONEX unregistered", true, false, false, false, false},
      {"Quenlida unregistered, root missing", false, true, true, false, false},
      {"root missing on XP", false, false, true, false, true},
      {"no Firefox profile", false, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) Fresh();
    if (HasFatalFailure()) return;
    const std::string settings = suite_ + "/config/rootCert/httpsroot.ini";
    const std::string rootKey = StoreKey("ROOT", settings, "ROOTTHUMBPRINT");
    const std::string caKey = StoreKey("CA", settings, "CATHUMBPRINT");
    using platform::reg::Root;
    ASSERT_TRUE(platform::reg::keyExists(Root::LocalMachine, rootKey));
    ASSERT_TRUE(platform::reg::keyExists(Root::LocalMachine, caKey));
    for (const auto& [broken, file] : {std::pair{c.netonexUnregistered, "NetONEX.dll"},
                                       std::pair{c.quenlidaUnregistered, "Quenlida10001.dll"}}) {
      if (broken) {
        ASSERT_EQ(platform::process::runAndWait(
                      "regsvr32.exe", {"/u", "/s", kStandins + "/control/" + file}, "", 30000),
                  0);
      }
    }
    ASSERT_EQ(ControlCreates("NetONEX.CertificateCollectionX.1", true), !c.netonexUnregistered);
    if (c.rootMissing) {
      ASSERT_EQ(platform::reg::deleteTree(Root::LocalMachine, rootKey), 0);
    }
    if (c.noFirefox)
      fs::remove(platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData) +
                 "/Mozilla/Firefox/profiles.ini");
    if (c.xp) {
      platform::machine::Facts facts = platform::machine::facts();
      facts.isXP = true;
      ASSERT_TRUE(platform::machine::writeFacts(facts));
    }

    StartWatchdog();
    ASSERT_TRUE(WaitForStarts(1)) << LogText();
    const std::string log = LogText();
    const size_t started = log.find("CheckHttpSvr | started Tarnwick.exe");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_LT(log.find("CheckSSLRootCerts End"), started) << log;

    EXPECT_EQ(log.find("Repair NetOneX, ret = 1") != std::string::npos, c.netonexUnregistered)
        << log;
    EXPECT_EQ(log.find("NetOnex is Ok") != std::string::npos, !c.netonexUnregistered) << log;
    EXPECT_EQ(log.find("Repair Quenlida, ret = 1") != std::string::npos, c.quenlidaUnregistered)
        << log;
    EXPECT_EQ(log.find("Quenlida is Ok") != std::string::npos, !c.quenlidaUnregistered) << log;
    EXPECT_TRUE(ControlCreates("NetONEX.CertificateCollectionX.1", true));
    EXPECT_TRUE(ControlCreates("{920FDA6B-BA6D-4171-897A-1C44D6E180FA}", false));
    if (c.netonexUnregistered) {
      EXPECT_TRUE(platform::paths::exists("C:\\windows\\syswow64\\NetOneX.dll"));
    }

    EXPECT_EQ(log.find(" Root https is null") != std::string::npos, c.rootMissing) << log;
    EXPECT_TRUE(platform::reg::keyExists(Root::LocalMachine, rootKey));
    EXPECT_TRUE(platform::reg::keyExists(Root::LocalMachine, caKey));
    EXPECT_NE(log.find("check windows ssl cert result = 1"), std::string::npos) << log;

    if (c.noFirefox) {
      EXPECT_NE(log.find("str fire fox path is empty"), std::string::npos) << log;
      EXPECT_NE(log.find("check fire fox ssl cert result = 0"), std::string::npos) << log;
      EXPECT_EQ(log.find("certutil"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("check fire fox ssl cert result = 1"), std::string::npos) << log;
      const std::string listing = FirefoxListing();
      const std::string suffix = c.xp ? "_xp" : "";
      EXPECT_TRUE(Trusted(listing, "ssl_tarnwickroot" + suffix)) << listing;
      EXPECT_TRUE(Trusted(listing, "ssl_tarnwickca" + suffix)) << listing;
      // XP imports the root first, the others the CA first.
      const size_t root = log.find("as \"ssl_tarnwickroot" + suffix + "\"");
      const size_t ca = log.find("as \"ssl_tarnwickca" + suffix + "\"");
      ASSERT_NE(root, std::string::npos) << log;
      ASSERT_NE(ca, std::string::npos) << log;
      EXPECT_EQ(root < ca, c.xp);
    }
  }
}

TEST_F(Watchdog, AKilledAgentIsStartedAgainEveryTime) {
  StartWatchdog();
  ASSERT_TRUE(WaitForStarts(1)) << LogText();
  for (size_t round = 1; round <= 5; ++round) {
    const int pid = Starts().back().pid;
    ASSERT_TRUE(WaitFor([pid] { return platform::process::findByName("Tarnwick.exe") == pid; },
                        std::chrono::seconds(10)));
    ASSERT_TRUE(platform::process::terminate(pid));
    ASSERT_TRUE(WaitForStarts(round + 1)) << "round " << round << "\n" << LogText();
    EXPECT_NE(Starts().back().pid, pid);
  }
  EXPECT_EQ(platform::process::findAllByName("Tarnwick.exe").size(), 1u);
}

TEST_F(Watchdog, AnAgentThatEndsAtOnceIsStartedAgainAtTheCheckPaceNeverFaster) {
  std::ofstream(suite_ + "/Tarnwick.exe-exits") << "";
  StartWatchdog();
  ASSERT_TRUE(WaitForStarts(4, std::chrono::seconds(40))) << LogText();
  const std::vector<Start> starts = Starts();
  for (size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i].ms - starts[i - 1].ms, 2900) << "start " << i;
  EXPECT_TRUE(LogHas("does not run; starting it again, next check in 3000 ms")) << LogText();
}

TEST_F(Watchdog, AMissingAgentFileEndsTheWatchButNotTheWatchdog) {
  fs::remove(suite_ + "/Tarnwick.exe");
  const int pid = StartWatchdog();
  ASSERT_TRUE(WaitFor([&] { return LogHas("Tarnwick.exe is missing, watching ends"); },
                      std::chrono::seconds(30)))
      << LogText();
  EXPECT_TRUE(platform::process::isAlive(pid));
  EXPECT_EQ(platform::process::findByName("TarnwickProtect.exe"), pid);
}

TEST_F(Watchdog, ASecondCopyEndsAtOnce) {
  const int first = StartWatchdog();
  ASSERT_TRUE(WaitForStarts(1)) << LogText();
  EXPECT_EQ(platform::process::runAndWait(suite_ + "/TarnwickProtect.exe", {}, "", 20000), 0);
  EXPECT_EQ(platform::process::findAllByName("TarnwickProtect.exe"), std::vector<int>{first});
  // A stop request ends it.
  ASSERT_TRUE(platform::process::requestStop(first));
  EXPECT_TRUE(
      WaitFor([first] { return !platform::process::isAlive(first); }, std::chrono::seconds(10)));
}

}  // namespace
