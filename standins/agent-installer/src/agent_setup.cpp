#include "agent_setup.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "https_chain.h"
#include "platform/knownfolders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace agentsetup {

namespace {

const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kAgent[] = "Tarnwick.exe";
const char kWatchdog[] = "TarnwickProtect.exe";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Written beside the target and renamed over it: a running program keeps its old file, and no
// reader sees half a file.
bool writeFile(const fs::path& path, const std::string& content, fs::perms perms,
               std::string* error) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = path.string() + ".installing";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
      *error = "cannot write " + path.string();
      return false;
    }
  }
  fs::permissions(tmp, perms, ec);
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    *error = "cannot write " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

bool copyInto(const fs::path& from, const fs::path& to, std::string* error) {
  if (sameFile(from, to)) return true;
  std::error_code ec;
  const fs::perms perms = fs::status(from, ec).permissions();
  return writeFile(to, readFile(from), perms, error);
}

bool copyTree(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (!copyInto(it->path(), to / fs::relative(it->path(), from), error)) return false;
  }
  return true;
}

// An installation replaces its own running agent, and leaves every other alone.
void stopInstalledAgent(const fs::path& exe) {
  std::vector<int> stopping;
  for (const platform::process::Entry& e : platform::process::list()) {
    if (e.exeName == kAgent && sameFile(e.exePath, exe) && platform::process::terminate(e.pid))
      stopping.push_back(e.pid);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int pid : stopping)
    while (platform::process::isAlive(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct Files {
  fs::path leaf, key, root, rootcert, cacert, script, settings;
};

Files httpsFiles(const fs::path& agentDir, const fs::path& suiteDir) {
  return {agentDir / "config/velmorasslcert.pem",    agentDir / "config/velmorasslkey.pem",
          suiteDir / "https/velmoraroot.pem",        suiteDir / "ssl/sslcerts/rootcert.pem",
          suiteDir / "ssl/sslcerts/cacert.pem",      suiteDir / "config/rootCert/httpsroot.reg",
          suiteDir / "config/rootCert/httpsroot.ini"};
}

// The installation keeps its certificates while they are all there and the leaf still chains to
// the root and CA that the suite trusts.
bool certificatesInPlace(const Files& f) {
  for (const fs::path& p : {f.leaf, f.key, f.rootcert, f.cacert, f.script, f.settings})
    if (!fs::is_regular_file(p)) return false;
  return chainVerifies(readFile(f.rootcert), readFile(f.cacert), readFile(f.leaf));
}

}  // namespace

std::string defaultInstallDir() {
  return platform::knownfolders::windowsPath(platform::knownfolders::Folder::ProgramFilesX86) +
         "\\Tarnwick";
}

bool writeHttpsCertificates(const std::string& agentDir, const std::string& suiteDir,
                            std::string* error) {
  HttpsChain chain;
  if (!makeHttpsChain(&chain, error)) return false;
  const std::string script = certificateStoreScript(chain);
  if (script.empty()) {
    *error = "cannot write the certificate-store script";
    return false;
  }
  const Files f = httpsFiles(agentDir, suiteDir);
  const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;
  return writeFile(f.key, chain.leafKeyPem, fs::perms::owner_read | fs::perms::owner_write,
                   error) &&
         writeFile(f.leaf, chain.leafPem, shared, error) &&
         writeFile(f.root, chain.rootPem, shared, error) &&
         writeFile(f.rootcert, chain.rootPem, shared, error) &&
         writeFile(f.cacert, chain.caPem, shared, error) &&
         writeFile(f.script, script, shared, error) &&
         writeFile(f.settings, thumbprintSettings(chain), shared, error);
}

bool installAgent(const Options& options, std::string* error) {
  const fs::path suite = options.suiteDir;
  const fs::path dir = platform::paths::toNative(options.installDir.empty() ? defaultInstallDir()
                                                                            : options.installDir);
  if (!fs::is_regular_file(suite / kAgent)) {
    *error = "the agent is missing from " + suite.string();
    return false;
  }
  std::error_code ec;
  fs::create_directories(dir / "config", ec);
  if (!fs::is_directory(dir / "config")) {
    *error = "cannot make the folder " + dir.string();
    return false;
  }
  const fs::path exe = dir / kAgent;
  stopInstalledAgent(exe);
  if (!copyInto(suite / kAgent, exe, error)) return false;
  if (fs::is_regular_file(suite / kWatchdog) &&
      !copyInto(suite / kWatchdog, dir / kWatchdog, error))
    return false;
  if (fs::is_regular_file(suite / "config/cfg.ini") &&
      !copyInto(suite / "config/cfg.ini", dir / "config/cfg.ini", error))
    return false;
  if (fs::is_directory(suite / "control") && !copyTree(suite / "control", dir / "control", error))
    return false;

  if (!certificatesInPlace(httpsFiles(dir, suite)) &&
      !writeHttpsCertificates(dir.string(), suite.string(), error))
    return false;
  // The watchdog beside the agent checks and imports the roots from its own folder, so the
  // installation carries the suite's copies of them (written just above when they were missing).
  for (const char* tree : {"ssl", "config/rootCert"})
    if (fs::is_directory(suite / tree) && !copyTree(suite / tree, dir / tree, error)) return false;

  const std::string command = platform::paths::toWindows(exe.string());
  if (platform::reg::writeString(platform::reg::Root::CurrentUser, kRunKey, "Tarnwick", command) !=
      0) {
    *error = "cannot write the autostart value";
    return false;
  }
  const platform::process::OpenResult started =
      platform::process::shellOpen(exe.string(), std::string(), dir.string(), true);
  if (!started.ok) {
    *error = "cannot start " + exe.string() + " (error " + std::to_string(started.error) + ")";
    return false;
  }
  return true;
}

}  // namespace agentsetup
