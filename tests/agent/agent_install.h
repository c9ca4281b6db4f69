#pragma once
// An installed agent of a test's own: a machine root, a suite folder holding a copy of
// Tarnwick.exe (the program folder is the real folder of the executable, so a symlink would not
// do), its cfg.ini and certificates, and the running process.
#include <json/json.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/testing/temp_machine.h"

namespace agenttest {

// The tests and the agent they start come from one tree: with AddressSanitizer (the second tree of
// scripts/test --sanitize) or ThreadSanitizer (the tree of --sanitize=thread) the agent runs
// several times slower, and its memory is the sanitizer's (freed blocks wait in its quarantine,
// every byte has its shadow), so a bound on its resident memory holds only in the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAgentSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAgentSanitized = true;
#else
constexpr bool kAgentSanitized = false;
#endif
#else
constexpr bool kAgentSanitized = false;
#endif

// How long a test waits for each piece of an answer that the agent owes it: a bound for an agent
// that hangs, not a figure of its speed; a sanitized agent on a loaded machine takes seconds over
// a megabyte.
constexpr int kAnswerWaitSeconds = kAgentSanitized ? 60 : 10;

// A port below the ephemeral range that nothing listens on, with `span` (at most 16) free ports
// after it; no other test program is given them while this process runs.
int FreePortRange(int span);

// Holds a port the way another program would: listening, or only bound (then a probe finds it
// free but binding it fails).
class PortHolder {
 public:
  PortHolder(int port, bool listen);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Ports {
  int http = 0, httpStart = 0, ssl = 0, sslStart = 0;
};

class AgentInstall {
 public:
  AgentInstall();
  ~AgentInstall();
  AgentInstall(const AgentInstall&) = delete;
  AgentInstall& operator=(const AgentInstall&) = delete;

  platform::testing::TempMachine& machine() { return machine_; }
  const std::string& suite() const { return suite_; }
  std::string exePath() const { return suite_ + "/Tarnwick.exe"; }
  std::string rootCaPath() const { return suite_ + "/https/velmoraroot.pem"; }

  // Free ports of the test's own: preferred ports with their six-port fallback ranges.
  Ports PickPorts();
  // Writes config/cfg.ini with the ports and any further text.
  void WriteConfig(const Ports& ports, const std::string& extra = std::string());
  void WriteRawConfig(const std::string& text);
  // Runs scripts/make-agent-cert on the suite; false when it failed.
  bool MakeCertificates();

  // Starts a copy of the agent (stdout and stderr into the scratch folder).
  pid_t Start();
  // Waits until something accepts connections on the port.
  static bool WaitListening(int port, int timeoutMs = 10000);
  // Waits for the process to end: its exit code, or -1 on time-out or a signal.
  static int WaitExit(pid_t pid, int timeoutMs);
  // SIGTERM, then the exit code; an agent that ends otherwise than with 0 has its output and
  // crash reports printed.
  int Stop();
  // Waits for the running copy to end by itself (its exit code, -1 as WaitExit); the next Start()
  // is then the running copy.
  int WaitEnded(int timeoutMs);
  pid_t pid() const { return pid_; }

  // The suite's Quenlida control copied into this suite's control folder, the machine's
  // regsvr32.exe installed, and the control registered with it; false when a step failed.
  bool InstallControl();
  std::string controlPath() const { return suite_ + "/control/Quenlida10001.dll"; }
  // Runs the machine's regsvr32.exe with `options` (such as "/s" or "/s /u") on the installed
  // control, or on `library`; its exit status.
  int Regsvr32(const std::string& options);
  int Regsvr32(const std::string& options, const std::string& library);

  // The suite's NetONEX control copied into this suite's control folder (where the agent's
  // repair takes it from) and, when `registerIt`, registered from there; false when a step
  // failed.
  bool InstallNetonex(bool registerIt = true);
  std::string netonexPath() const { return suite_ + "/control/NetONEX.dll"; }

  // The suite's label-printing control copied into this suite's control folder and registered;
  // false when a step failed. Its labels land in the machine's spool folder.
  bool InstallLabelPrint();
  std::string labelPrintPath() const { return suite_ + "/control/LabelPrint.dll"; }

  // The agent's log of today (empty when none was written).
  std::string LogPath() const;
  std::string LogText() const;
  // The log once it holds `record`, or as it stands after `waitSeconds`: a request's records
  // are written just after its answer has gone, so they may come a moment after it.
  std::string LogTextWith(const std::string& record, int waitSeconds = 30) const;
  // Whether `record` stands in the log `times` times after its first `from` bytes within
  // `waitSeconds`; `text` receives the log as it then stands. A test that checks what the log
  // lacks takes the log's size before its last requests and first waits for their own outcome
  // records (written after the answer): only then does the log hold what they wrote.
  bool WaitForRecord(const std::string& record, std::size_t from, std::string* text, int times = 1,
                     int waitSeconds = 30) const;

 private:
  void ShowHowItEnded(int rc) const;

  platform::testing::TempMachine machine_;
  std::string suite_;
  std::vector<pid_t> started_;
  pid_t pid_ = -1;
};

// A blocking TCP connection to 127.0.0.1:port, or -1.
int ConnectTo(int port);

// Waits (bounded) until everything sent on the connection `fd` has been read by the agent's
// program (nothing left in either end's queue): what it sent is then known to the agent.
bool AgentHasRead(int fd, int agentPort);

// One plain HTTP exchange on 127.0.0.1:port: sends the pieces (pausing between them) and reads
// the answer to the end of the stream, waiting at most `waitSeconds` for each piece of it.
std::string HttpExchange(int port, const std::vector<std::string>& pieces, int pauseMs = 0,
                         int waitSeconds = kAnswerWaitSeconds);
std::string PostRequest(const std::string& path, const std::string& body,
                        const std::string& lengthName = "Content-Length");

struct HttpAnswer {
  bool ok = false;
  std::string headers;
  std::string body;
};
// Splits an answer at its blank line and takes Content-Length bytes of body.
HttpAnswer SplitAnswer(const std::string& raw);

// The message of an agent code as a page reads it (UTF-8), whatever the code page of the agent;
// empty for a code without a row.
std::string PageMessage(int code);
// A page's text (UTF-8) as the bytes the agent and its controls keep it in: the system ANSI code
// page's. What a control hashes, encrypts or encodes of a text.
std::string AnsiBytes(const std::string& text);
// A file name of a test's own: as given in a UTF-8 code page; in another, the same name with its
// characters beyond ASCII left out, since the emulated file system keeps names in UTF-8 and the
// ANSI bytes of a name are not looked up there.
std::string FileNameFor(const std::string& name);

// One "POST /quenlida" request of the method protocol, its text in UTF-8 as a page sends it
// ("param" left out when null); the parsed answer, null when no well-formed answer came.
Json::Value CallMethod(int port, const std::string& method, const Json::Value& param);
// The same for a method whose work takes long (a file of gigabytes): its answer is waited for
// that long.
Json::Value CallMethod(int port, const std::string& method, const Json::Value& param,
                       int waitSeconds);
// The same as a page of `origin` sends it (its Origin header; none when empty).
Json::Value CallMethodFrom(int port, const std::string& origin, const std::string& method,
                           const Json::Value& param, int waitSeconds = kAnswerWaitSeconds);

}  // namespace agenttest
