// The running agent and a second local user: that user's connections are closed before anything
// of them is read, and a usual port that user's program holds is named in the log while the
// agent takes its fallback port.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "agent_install.h"

namespace {

using namespace agenttest;
using platform::testing::runCommand;

const std::string kVersionBody = "{\"action\":\"version\"}";

// A local user of the test's own, removed at the end.
class SecondUser {
 public:
  SecondUser() : name_("twk" + std::to_string(::getpid())) {
    if (::geteuid() != 0) {
      why_ = "only root can add a user and act as it";
      return;
    }
    // Other programs may hold the account files' lock for a moment.
    for (int attempt = 0; attempt < 20 && !ok_; ++attempt) {
      int status = -1;
      const std::string out =
          runCommand("useradd -M -N -s /usr/sbin/nologin " + name_ + " 2>&1", &status);
      if (status == 0) {
        ok_ = true;
      } else if (out.find("lock") == std::string::npos) {
        why_ = "useradd failed: " + out;
        return;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    if (!ok_) {
      why_ = "useradd could not lock the account files";
      return;
    }
    const passwd* pw = ::getpwnam(name_.c_str());
    if (!pw) {
      why_ = "the new user is not found";
      return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  ~SecondUser() {
    if (ok_) runCommand("userdel " + name_ + " 2>&1");
  }
  SecondUser(const SecondUser&) = delete;
  SecondUser& operator=(const SecondUser&) = delete;

  bool ready() const { return ok_ && uid_ != 0; }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }

  // Starts `work` in a child process that is this user (as runuser would make it), whose exit code
  // is what `work` returns; the caller waits for it (or ends it). Run waits itself.
  pid_t Spawn(const std::function<int()>& work) const {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid_, gid_, gid_) != 0 ||
        ::setresuid(uid_, uid_, uid_) != 0)
      ::_exit(90);
    ::_exit(work());
  }
  int Run(const std::function<int()>& work) const { return WaitFor(Spawn(work), 30000); }

  static int WaitFor(pid_t pid, int timeoutMs) {
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (r < 0 || std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::string name_, why_;
  bool ok_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// In the second user's process: connects, sends `request` (nothing when empty) and reads until
// the agent ends the connection. 0: ended without a byte of answer; 1: an answer came; 2: the
// agent kept the connection open for seconds; 3: no connection.
int ClosedUnanswered(int port, const std::string& request) {
  const int fd = ConnectTo(port);
  if (fd < 0) return 3;
  if (!request.empty()) {
    // The agent may have closed already: then the send fails, which is what is looked for.
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  // Far less than the agent's own header deadline (10 s), which a connection of its own user
  // that sends nothing would wait for.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return 2;
  char buffer[256];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ::close(fd);
  return n > 0 ? 1 : 0;
}

class AgentUsers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { user_ = std::make_unique<SecondUser>(); }
  static void TearDownTestSuite() { user_.reset(); }
  void SetUp() override {
    if (!user_->ready()) GTEST_SKIP() << "no second user for this test: " << user_->why();
  }
  static std::unique_ptr<SecondUser> user_;
};
std::unique_ptr<SecondUser> AgentUsers::user_;

TEST_F(AgentUsers, AnotherUsersConnectionsAreClosedBeforeAnythingIsRead) {
  AgentInstall agent;
  const Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);
  ASSERT_TRUE(agent.MakeCertificates());
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));
  ASSERT_TRUE(AgentInstall::WaitListening(ports.ssl));

  const std::string version = PostRequest("/netonex", kVersionBody);
  struct Case {
    const char* what;
    int port;
    std::string request;
  } cases[] = {
      {"plain, a whole request", ports.http, version},
      {"plain, nothing sent", ports.http, ""},
      {"TLS, before the handshake", ports.ssl, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(user_->Run([&] { return ClosedUnanswered(c.port, c.request); }), 0);
  }
  // The agent's own user is served as before, on both ports.
  HttpAnswer own = SplitAnswer(HttpExchange(ports.http, {version}));
  EXPECT_TRUE(own.ok && own.body.find("\"resultCode\"") != std::string::npos) << own.body;
  const std::string https =
      runCommand("curl -s --max-time 20 --cacert '" + agent.rootCaPath() + "' -d '" + kVersionBody +
                 "' https://127.0.0.1:" + std::to_string(ports.ssl) + "/netonex");
  EXPECT_NE(https.find("\"resultCode\""), std::string::npos) << https;

  EXPECT_EQ(agent.Stop(), 0);
  const std::string log = agent.LogText();
  const std::string refused = "connection of user " + user_->name() + " (uid " +
                              std::to_string(user_->uid()) + ") refused: not the agent's user";
  std::size_t times = 0;
  for (std::size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1))
    ++times;
  EXPECT_EQ(times, 3u) << log;
  // Nothing of the refused connections reached the request object.
  EXPECT_EQ(log.find("request not complete in time"), std::string::npos);
}

TEST_F(AgentUsers, AUsualPortHeldByAnotherUserIsNamedAndTheFallbackTaken) {
  AgentInstall agent;
  const Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);
  ASSERT_TRUE(agent.MakeCertificates());
  // The other user's program listens on the usual HTTP port until it is ended.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const int port = ports.http;
  const pid_t holder = user_->Spawn([&] {
    ::close(ready[0]);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
      return 5;
    if (::write(ready[1], "x", 1) != 1) return 6;
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char mark = 0;
  pollfd p{ready[0], POLLIN, 0};
  const bool listening = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &mark, 1) == 1;
  ::close(ready[0]);
  if (!listening) {
    ::kill(holder, SIGKILL);
    SecondUser::WaitFor(holder, 5000);
    FAIL() << "the second user's program did not listen";
  }

  agent.Start();
  const bool served = AgentInstall::WaitListening(ports.ssl);
  agent.Stop();
  ::kill(holder, SIGKILL);
  SecondUser::WaitFor(holder, 5000);
  ASSERT_TRUE(served);

  const std::string log = agent.LogText();
  EXPECT_NE(log.find("nLocPort = " + std::to_string(ports.httpStart)), std::string::npos) << log;
  const std::string named =
      "port " + std::to_string(port) + " is held by process " + std::to_string(holder) + " (";
  const std::size_t at = log.find(named);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(" of user " + user_->name() + " (uid " + std::to_string(user_->uid()) + ")"),
            std::string::npos)
      << line;
}

}  // namespace
