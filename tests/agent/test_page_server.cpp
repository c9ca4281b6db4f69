// The page server of the browser tests over HTTPS: a browser may drop a connection while the page
// is on its way, which must cost that connection only, never the test program.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "page_server.h"
#include "platform/openssl/ptr.h"
#include "platform/testing/shell.h"
#include "platform/unique_fd.h"

namespace {

using platform::openssl::SslCtxPtr;
using platform::openssl::SslPtr;
using platform::testing::Quoted;
using platform::testing::Shell;

platform::UniqueFd Connect(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return platform::UniqueFd();
  return fd;
}

// Opens TLS on `fd` and sends `request`; the connection, or null.
SslPtr Send(SSL_CTX* ctx, int fd, const std::string& request) {
  SslPtr ssl(SSL_new(ctx));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_connect(ssl.get()) != 1) return nullptr;
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) return nullptr;
  return ssl;
}

TEST(PageServer, ABrowserThatGoesAwayMidPageCostsThatConnectionOnly) {
  platform::testing::TempMachine machine;
  const std::string dir = machine.scratch();
  Shell("cd " + Quoted(dir) +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=127.0.0.1'"
        " -keyout page.key -out page.pem 2>&1");
  // Far more than the sockets of one connection hold: the server is still writing when the
  // browser goes.
  const std::string page(32 << 20, 'p');
  agenttest::PageServer server(page, dir + "/page.pem", dir + "/page.key");
  ASSERT_TRUE(server.ok());
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  ASSERT_TRUE(ctx);
  const std::string request = "GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

  for (int i = 0; i < 3; ++i) {
    platform::UniqueFd fd = Connect(server.port());
    ASSERT_TRUE(fd.valid());
    SslPtr ssl = Send(ctx.get(), fd.get(), request);
    ASSERT_TRUE(ssl);
    // The browser has said all it will say, takes the first bytes of the page and is gone: the
    // server's writes meet a connection that its peer has closed and then reset (EPIPE).
    ASSERT_EQ(::shutdown(fd.get(), SHUT_WR), 0);
    char buf[4096];
    ASSERT_GT(SSL_read(ssl.get(), buf, sizeof buf), 0);
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  }

  // The program is alive and the server still serves the whole page.
  platform::UniqueFd fd = Connect(server.port());
  ASSERT_TRUE(fd.valid());
  SslPtr ssl = Send(ctx.get(), fd.get(), request);
  ASSERT_TRUE(ssl);
  std::string answer;
  char buf[1 << 16];
  int n;
  while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
  const std::size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0);
  EXPECT_EQ(answer.substr(body + 4), page);
}

}  // namespace
