/*
 * Gives a test its own installed agent on loopback ports, runs the process and talks to it. The
 * constructor fills a suite folder inside the temporary machine; PickPorts() and WriteConfig()
 * settle the ports, Start() spawns a copy, and WaitListening() polls until it accepts connections.
 * started_ keeps the spawned pids for the destructor, while pid_ names the copy that Stop() and
 * WaitEnded() act on. A method call runs through CallMethodFrom(), PostRequest(), HttpExchange()
 * and SplitAnswer(), and a failure on that path comes out as a null JSON value. Effects that come
 * later than an answer are found by polling the log or the kernel's socket table up to a deadline.
 */
#include "agent_install.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/knownfolders.h"
#include "support/errors.h"
#include "support/textconv.h"

extern char** environ;

namespace agenttest {

namespace fs = std::filesystem;

namespace {

// Binds without SO_REUSEADDR, so a port that another socket has merely bound counts as taken too.
// The port is released again before returning: the answer describes that moment only, and the
// block locks of FreePortRange() are what keep other test programs away afterwards.
bool CanListen(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int FreePortRange(int span) {
  // Test programs run side by side, and a port found free is free only until an agent binds it:
  // two programs that chose the same ports would each talk to the other's agent. So ports are
  // taken in aligned blocks, and a block is this process's while it holds the block's lock file.
  constexpr int kBlock = 16, kFirst = 20000, kBlocks = (32000 - kFirst) / kBlock;
  static std::mt19937 rng(static_cast<unsigned>(getpid()) ^
                          static_cast<unsigned>(std::time(nullptr)));
  static std::vector<int> held;  // lock files, open until the process ends
  std::uniform_int_distribution<int> pick(0, kBlocks - 1);
  const std::string folder = fs::temp_directory_path().string() + "/velmora-test-ports";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A span above 16 never enters the loop and gives -1, since a longer range would run into a
  // block that this process has not locked. Draws are random and may repeat, so 200 attempts bound
  // the search without covering each block.
  for (int attempt = 0; attempt < 200 && span <= kBlock; ++attempt) {
    const int base = kFirst + pick(rng) * kBlock;
    const std::string lock = folder + "/" + std::to_string(base);
    // A flock belongs to the open file, not to the process. Without O_CLOEXEC a spawned agent
    // would inherit the descriptor and keep the block locked after this program has ended. A fresh
    // open also conflicts with a lock this same process holds, so two calls never return the same
    // block.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    // The lock only binds programs that use this function, so the ports themselves are still
    // probed for strangers.
    bool free = true;
    for (int p = base; p < base + span && free; ++p) free = CanListen(p);
    if (free) {
      held.push_back(fd);
      return base;
    }
    ::close(fd);
  }
  return -1;
}

PortHolder::PortHolder(int port, bool listen) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Either failure leaves fd_ at -1, which ok() reports and the destructor skips. When listening,
  // nothing ever accepts: the kernel completes the handshakes by itself, so a client connects and
  // then hears nothing.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listen && ::listen(fd_, 16) != 0)) {
    ::close(fd_);
    fd_ = -1;
  }
}

PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

// These file calls take no error_code, so a folder or an executable that cannot be put in place
// throws and no half-made install reaches the test.
AgentInstall::AgentInstall() {
  suite_ = machine_.scratch() + "/suite";
  fs::create_directories(suite_ + "/config");
  fs::copy_file(std::string(VELMORA_SUITE_DIR) + "/Tarnwick.exe", exePath(),
                fs::copy_options::overwrite_existing);
}

// Signal 0 only asks whether the pid still exists. A process that ended without being waited for
// still does, so it is reaped here as well, while one already reaped by WaitExit() is passed over.
// This runs before machine_ is destroyed, so the agents are gone before their machine is.
AgentInstall::~AgentInstall() {
  for (pid_t p : started_) {
    if (::kill(p, 0) == 0) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
}

Ports AgentInstall::PickPorts() {
  // One block: preferred HTTP, its range, preferred HTTPS, its range.
  int base = FreePortRange(16);
  // With a base of 20000, HTTP prefers 20000 and falls back from 20001, HTTPS prefers 20008 and
  // falls back from 20009; six fallback ports each end at 20006 and 20014, inside the block. A
  // second call gets another block, as the first stays locked.
  Ports p;
  p.http = base;
  p.httpStart = base + 1;
  p.ssl = base + 8;
  p.sslStart = base + 9;
  return p;
}

void AgentInstall::WriteConfig(const Ports& ports, const std::string& extra) {
  // The text in `extra` follows the last key of [HTTP], so bare keys in it belong to that section;
  // other sections need their own header line.
  WriteRawConfig("[HTTP]\r\nHTTPPORT=" + std::to_string(ports.http) + "\r\nHTTPPORTSTART=" +
                 std::to_string(ports.httpStart) + "\r\nSSLPORT=" + std::to_string(ports.ssl) +
                 "\r\nSSLPORTSTART=" + std::to_string(ports.sslStart) + "\r\n" + extra);
}

void AgentInstall::WriteRawConfig(const std::string& text) {
  machine_.writeFile(suite_ + "/config/cfg.ini", text);
}

bool AgentInstall::MakeCertificates() {
  // Starts as a failure, so only a reported status of 0 counts as success. The suite path stands
  // in single quotes in the command and must not contain one itself.
  int status = -1;
  platform::testing::runCommand(
      std::string(VELMORA_SOURCE_DIR) + "/scripts/make-agent-cert '" + suite_ + "' 2>&1", &status);
  return status == 0;
}

pid_t AgentInstall::Start() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = machine_.scratch() + "/agent-output.txt";
  // The order matters: descriptor 1 is opened on the file first, then 2 is made a duplicate of it.
  // O_APPEND lets several copies of the agent write to the one file without overwriting each
  // other.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string exe = exePath();
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno, and the pid is not valid then,
  // so it must not get into started_.
  if (rc != 0) return -1;
  started_.push_back(pid);
  // A copy started while another is current does not replace it: the caller has to keep the
  // returned pid and use WaitExit() on it. The destructor still ends both.
  if (pid_ < 0) pid_ = pid;
  return pid;
}

bool AgentInstall::WaitListening(int port, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    // The probe is a real connection, closed without a byte sent, so the agent sees one empty
    // connection for the successful attempt.
    int fd = Connect(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int AgentInstall::WaitExit(pid_t pid, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // A successful wait also reaps the process, so its exit code can be had only once; a second
    // call for the same pid gets an error from waitpid and returns -1 at once. The check comes
    // before the deadline, so a time-out of 0 still looks once.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 || std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int AgentInstall::Stop() {
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  // After a time-out the process may still be running. pid_ is cleared all the same, so the next
  // Start() becomes the current copy, and the old one is left to the destructor through started_.
  int rc = WaitExit(pid_, 20000);
  pid_ = -1;
  if (rc != 0) ShowHowItEnded(rc);
  return rc;
}

void AgentInstall::ShowHowItEnded(int rc) const {
  // An agent that did not end cleanly is gone with the scratch folder once the test ends: what it
  // wrote and its crash reports are the only way to learn why on a CI machine.
  std::ostringstream out;
  out << "agent ended with " << rc << "\n";
  const std::string written =
      platform::testing::TempMachine::readFile(machine_.scratch() + "/agent-output.txt");
  out << "its output (the last 4000 bytes):\n"
      << (written.size() > 4000 ? written.substr(written.size() - 4000) : written) << "\n";
  const std::string folder =
      platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData) + "/Velmora";
  std::error_code ec;
  // With the error_code forms, a folder that does not exist just ends the loop instead of throwing
  // out of a report about another failure.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("Tarnwick_dum_", 0) != 0) continue;
    const std::string report = platform::testing::TempMachine::readFile(it->path().string());
    // The report's head (signal, thread, backtrace); the modules' map after it is long.
    const std::size_t modules = report.find("modules:\n");
    // When the marker is missing, `modules` is npos and substr gives the whole report.
    out << "crash report " << name << ":\n" << report.substr(0, modules) << "\n";
    if (modules != std::string::npos) {
      // The mapped files whose addresses the backtrace names, to resolve them offline.
      std::istringstream maps(report.substr(modules));
      std::string line;
      while (std::getline(maps, line))
        if (line.find(" r-xp ") != std::string::npos) out << line << "\n";
    }
  }
  std::fputs(out.str().c_str(), stderr);
}

int AgentInstall::WaitEnded(int timeoutMs) {
  // No signal is sent here. A time-out forgets the copy too: a later Stop() returns -1 without
  // touching it, and only the destructor ends it.
  if (pid_ < 0) return -1;
  int rc = WaitExit(pid_, timeoutMs);
  pid_ = -1;
  return rc;
}

bool AgentInstall::InstallControl() {
  std::error_code ec;
  // An error here is not looked at by itself: the copy resets `ec`, and fails in its turn if the
  // folder is missing. The library must be in place before Regsvr32() runs, because it is
  // registered by its path in this suite.
  fs::create_directories(suite_ + "/control", ec);
  fs::copy_file(std::string(VELMORA_SUITE_DIR) + "/control/Quenlida10001.dll", controlPath(),
                fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  const std::string regsvr32 = machine_.root() + "/drive_c/windows/system32/regsvr32.exe";
  fs::copy_file(std::string(VELMORA_STANDINS_DIR) + "/regsvr32.exe", regsvr32,
                fs::copy_options::overwrite_existing, ec);
  return !ec && Regsvr32("/s") == 0;
}

int AgentInstall::Regsvr32(const std::string& options) { return Regsvr32(options, controlPath()); }

int AgentInstall::Regsvr32(const std::string& options, const std::string& library) {
  int status = -1;
  // The paths are quoted but `options` is not, so that "/s /u" reaches the program as two
  // arguments.
  platform::testing::runCommand("'" + machine_.root() + "/drive_c/windows/system32/regsvr32.exe' " +
                                    options + " '" + library + "' 2>&1",
                                &status);
  return status;
}

bool AgentInstall::InstallNetonex(bool registerIt) {
  std::error_code ec;
  fs::create_directories(suite_ + "/control", ec);
  fs::copy_file(std::string(VELMORA_SUITE_DIR) + "/control/NetONEX.dll", netonexPath(),
                fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  const std::string regsvr32 = machine_.root() + "/drive_c/windows/system32/regsvr32.exe";
  fs::copy_file(std::string(VELMORA_STANDINS_DIR) + "/regsvr32.exe", regsvr32,
                fs::copy_options::overwrite_existing, ec);
  // Without `registerIt` both files are still in place, so a test can register the control later
  // through Regsvr32().
  return !ec && (!registerIt || Regsvr32("/s", netonexPath()) == 0);
}

bool AgentInstall::InstallLabelPrint() {
  std::error_code ec;
  fs::create_directories(suite_ + "/control", ec);
  fs::copy_file(std::string(VELMORA_SUITE_DIR) + "/control/LabelPrint.dll", labelPrintPath(),
                fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  const std::string regsvr32 = machine_.root() + "/drive_c/windows/system32/regsvr32.exe";
  fs::copy_file(std::string(VELMORA_STANDINS_DIR) + "/regsvr32.exe", regsvr32,
                fs::copy_options::overwrite_existing, ec);
  return !ec && Regsvr32("/s", labelPrintPath()) == 0;
}

std::string AgentInstall::LogPath() const {
  // The name follows the local date at the moment of the call. Past midnight it points to a new
  // file, and an offset taken in the earlier log no longer fits.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[64];
  std::snprintf(name, sizeof name, "httpServer_%04d-%02d-%02d.log", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday);
  return platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData) +
         "/Velmora/log/" + name;
}

std::string AgentInstall::LogText() const {
  return platform::testing::TempMachine::readFile(LogPath());
}

std::string AgentInstall::LogTextWith(const std::string& record, int waitSeconds) const {
  std::string text;
  // The result is dropped on purpose of the interface: the caller gets the text either way and has
  // to look for the record itself.
  WaitForRecord(record, 0, &text, 1, waitSeconds);
  return text;
}

bool AgentInstall::WaitForRecord(const std::string& record, std::size_t from, std::string* text,
                                 int times, int waitSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  for (;;) {
    *text = LogText();
    // The log is read anew and counted from zero in each round. With `from` 500, `times` 2 and a
    // 30-byte record at 620 and 700, the search finds 620, goes on from 650, finds 700 and
    // succeeds. Matches do not overlap, and counting stops at `times`, so more occurrences also
    // pass. A `from` beyond the end of the log finds nothing yet.
    int found = 0;
    for (std::size_t at = text->find(record, from); at != std::string::npos && found < times;
         at = text->find(record, at + record.size()))
      ++found;
    if (found >= times) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ConnectTo(int port) {
  // Close-on-exec keeps an agent started later from inheriting the connection, which would then
  // stay open after the test closes its end. The caller owns the descriptor.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

unsigned LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Bytes that the agent's end of the connection from `clientPort` has received but its program
// has not yet read (the kernel's receive queue), or -1 when that socket is not listed.
long AgentUnread(int agentPort, unsigned clientPort) {
  char local[16], remote[16];
  // The kernel's table prints ports as four upper-case hex digits after the address, so port 20008
  // is looked for as ":4E28".
  std::snprintf(local, sizeof local, ":%04X", static_cast<unsigned>(agentPort));
  std::snprintf(remote, sizeof remote, ":%04X", clientPort);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, l, r, state, queues;
    if (!(fields >> slot >> l >> r >> state >> queues)) continue;
    // Both ends of a loopback connection are in the table. Only the agent's has the agent's port
    // as local and the client's as remote; the test's own row has them the other way round.
    if (l.size() < 5 || r.size() < 5 || l.substr(l.size() - 5) != local ||
        r.substr(r.size() - 5) != remote)
      continue;
    // The field holds the send and receive queues in hex, parted by a colon: "00000000:0000001A"
    // means 26 bytes unread.
    return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

}  // namespace

bool AgentHasRead(int fd, int agentPort) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerWaitSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int unsent = -1;
    // The order of the two checks matters. SIOCOUTQ counts bytes the other end has not yet
    // acknowledged; only when it is 0 have they all reached the agent's receive queue, and only
    // then does an empty queue mean they were read rather than still on their way. A socket no
    // longer listed gives -1 and never passes.
    if (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
        AgentUnread(agentPort, LocalPort(fd)) == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string HttpExchange(int port, const std::vector<std::string>& pieces, int pauseMs,
                         int waitSeconds) {
  int fd = Connect(port);
  if (fd < 0) return std::string();
  // The limit applies to each recv, so an answer that keeps arriving in pieces may take longer
  // than `waitSeconds` in all.
  timeval tv{waitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const std::string& p = pieces[i];
    std::size_t done = 0;
    while (done < p.size()) {
      ssize_t n = ::send(fd, p.data() + done, p.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;  // the agent may refuse a request before it is all sent
      done += static_cast<std::size_t>(n);
    }
  }
  // Reading goes on until the agent closes, an error occurs or the limit passes, and whatever came
  // is returned. An agent that keeps the connection open therefore costs the full `waitSeconds`;
  // SplitAnswer() decides whether the text is complete.
  std::string answer;
  char buf[8192];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

std::string PostRequest(const std::string& path, const std::string& body,
                        const std::string& lengthName) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n" +
         lengthName + ": " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

HttpAnswer SplitAnswer(const std::string& raw) {
  HttpAnswer a;
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  // Keeps the line end of the last header, which the pattern below needs when Content-Length comes
  // last. With a blank line found at 34, the headers are 36 bytes and the body starts at 38.
  a.headers = raw.substr(0, end + 2);
  std::smatch m;
  if (!std::regex_search(a.headers, m, std::regex("Content-Length: (\\d+)\r\n"))) return a;
  std::size_t length = std::stoul(m[1]);
  // A body cut short leaves `ok` false with the headers filled in; bytes beyond the stated length
  // are dropped.
  if (raw.size() < end + 4 + length) return a;
  a.body = raw.substr(end + 4, length);
  a.ok = true;
  return a;
}

std::string PageMessage(int code) {
  std::size_t count = 0;
  const tarnwick::CErrorEntry* table = tarnwick::ErrorTable(&count);
  for (std::size_t i = 0; i < count; ++i)
    if (table[i].code == code) return table[i].message;
  return std::string();
}

std::string AnsiBytes(const std::string& text) { return tarnwick::AnsiText(text.c_str()); }

std::string FileNameFor(const std::string& name) {
  if (tarnwick::AnsiIsUtf8()) return name;
  // Each byte of a multi-byte UTF-8 character has its high bit set, so whole characters disappear:
  // the bytes 61 C3 A9 62 become "ab". A name without any ASCII comes out empty.
  std::string ascii;
  for (char c : name)
    if ((c & 0x80) == 0) ascii += c;
  return ascii;
}

Json::Value CallMethod(int port, const std::string& method, const Json::Value& param) {
  return CallMethod(port, method, param, kAnswerWaitSeconds);
}

Json::Value CallMethod(int port, const std::string& method, const Json::Value& param,
                       int waitSeconds) {
  return CallMethodFrom(port, std::string(), method, param, waitSeconds);
}

Json::Value CallMethodFrom(int port, const std::string& origin, const std::string& method,
                           const Json::Value& param, int waitSeconds) {
  Json::Value request(Json::objectValue);
  request["method"] = method;
  if (!param.isNull()) request["param"] = param;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  std::string text = PostRequest("/quenlida", Json::writeString(writer, request));
  // Goes in right after the request line, as the first header. Content-Length counts the body
  // alone, so it stays right.
  if (!origin.empty()) text.insert(text.find("\r\n") + 2, "Origin: " + origin + "\r\n");
  const HttpAnswer answer = SplitAnswer(HttpExchange(port, {text}, 0, waitSeconds));
  Json::Value parsed;
  if (!answer.ok) return parsed;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(answer.body);
  // A failed parse may leave part of a value behind; resetting it keeps null as the one sign of
  // failure.
  if (!Json::parseFromStream(reader, in, &parsed, &errors)) parsed = Json::Value();
  return parsed;
}

}  // namespace agenttest
