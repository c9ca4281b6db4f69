#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "agent_install.h"

namespace {

using namespace agenttest;

// Serves one page to every GET on its own port, so the page and the agent are different origins.
class PageServer {
 public:
  explicit PageServer(std::string page) : page_(std::move(page)) {
    port_ = FreePortRange(1);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~PageServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  void Serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char buf[4096];
      std::string request;
      ssize_t n;
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = ::recv(c, buf, sizeof buf, 0)) > 0) {
        request.append(buf, static_cast<size_t>(n));
      }
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
          "Connection: close\r\nContent-Length: " +
          std::to_string(page_.size()) + "\r\n\r\n" + page_;
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::string page_;
  int port_ = 0;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(AgentBrowser, PageReadsTheAnswersWithFetch) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no chromium";
  AgentInstall agent;
  Ports ports = agent.PickPorts();
  agent.WriteConfig(ports);
  agent.Start();
  ASSERT_TRUE(AgentInstall::WaitListening(ports.http));

  const std::string page = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<pre id="out">pending</pre>
<script>
const agent = 'http://127.0.0.1:)" +
                           std::to_string(ports.http) + R"(';
async function ask(label, path, init) {
  try {
    const r = await fetch(agent + path, init);
    const j = await r.json();
    return label + '=' + r.status + ':' + j.resultCode + ':' + (j.version || j.ErrorString);
  } catch (e) {
    return label + '=failed:' + e;
  }
}
(async () => {
  const body = JSON.stringify({action: 'version'});
  const lines = [
    await ask('simple', '/netonex', {method: 'POST', body}),
    await ask('preflighted', '/netonex',
              {method: 'POST', body, headers: {'Content-Type': 'application/json'}}),
    await ask('error', '/nowhere', {method: 'POST', body}),
  ];
  document.getElementById('out').textContent = 'done\n' + lines.join('\n');
})();
</script></body></html>)";
  PageServer server(page);
  ASSERT_TRUE(server.ok());

  const std::string profile = agent.machine().scratch() + "/chromium-profile";
  std::string cmd =
      "timeout 90 /usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-quic "
      "--no-first-run --disable-background-networking --disable-component-update --disable-sync "
      "--user-data-dir='" +
      profile +
      "' --virtual-time-budget=15000 --dump-dom "
      "http://127.0.0.1:" +
      std::to_string(server.port()) + "/page.html 2>/dev/null";
  std::string dom = platform::testing::runCommand(cmd);
  ASSERT_NE(dom.find("done"), std::string::npos) << dom;
  EXPECT_NE(dom.find("simple=200:0:1.0.18.1"), std::string::npos) << dom;
  EXPECT_NE(dom.find("preflighted=200:0:1.0.18.1"), std::string::npos) << dom;
  EXPECT_NE(dom.find("error=200:8001:无法识别的请求"), std::string::npos) << dom;
  EXPECT_EQ(agent.Stop(), 0);
}

}  // namespace
