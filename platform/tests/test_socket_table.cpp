#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/socket_table.h"
#include "platform/unique_fd.h"

namespace sockets = platform::sockets;
using platform::UniqueFd;

namespace {

// A loopback listener on a port the kernel picks.
struct Listening {
  Listening() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd.get(), 8) == 0 &&
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  UniqueFd fd;
  unsigned port = 0;
};

UniqueFd ConnectTo(unsigned port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
  return fd;
}

}  // namespace

TEST(SocketTable, FindsTheOwnerOfTheFarEndAndNotOfOurOwn) {
  Listening server;
  ASSERT_NE(server.port, 0u);
  // Two clients: the lookup must find the one whose connection it is given, not any socket of
  // the port.
  UniqueFd first = ConnectTo(server.port), second = ConnectTo(server.port);
  ASSERT_TRUE(first.valid() && second.valid());
  for (int i = 0; i < 2; ++i) {
    UniqueFd accepted(::accept4(server.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.valid());
    uid_t uid = 12345;
    ASSERT_EQ(sockets::peerOwner(accepted.get(), &uid), sockets::Lookup::kFound);
    EXPECT_EQ(uid, ::geteuid());
  }
  // A socket that is not connected has no far end.
  UniqueFd loose(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  uid_t uid = 0;
  EXPECT_EQ(sockets::peerOwner(loose.get(), &uid), sockets::Lookup::kNotFound);
}

// The lookups of a thread share a netlink socket: each must get its own answer, also in a child
// made by fork, whose copy of that socket is its parent's, while the parent goes on looking up.
TEST(SocketTable, LookupsInARowAndInAForkedChildGetTheirOwnAnswers) {
  Listening server;
  ASSERT_NE(server.port, 0u);
  std::vector<UniqueFd> clients, accepted;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(ConnectTo(server.port));
    accepted.emplace_back(::accept4(server.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(clients.back().valid() && accepted.back().valid());
  }
  uid_t uid = 0;
  ASSERT_EQ(sockets::peerOwner(accepted[0].get(), &uid), sockets::Lookup::kFound);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    for (int round = 0; round < 200 && ok; ++round) {
      uid_t found = 12345;
      ok = sockets::peerOwner(accepted[round % 4].get(), &found) == sockets::Lookup::kFound &&
           found == ::geteuid();
    }
    ::_exit(ok ? 0 : 1);
  }
  for (int round = 0; round < 200; ++round) {
    uid_t found = 12345;
    ASSERT_EQ(sockets::peerOwner(accepted[round % 4].get(), &found), sockets::Lookup::kFound);
    EXPECT_EQ(found, ::geteuid());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SocketTable, TellsTheUidOfAnotherUsersPeer) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a client as another uid";
  Listening server;
  ASSERT_NE(server.port, 0u);
  constexpr uid_t kOther = 65534;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(kOther, kOther, kOther) != 0 || ::setresuid(kOther, kOther, kOther) != 0)
      ::_exit(2);
    UniqueFd fd = ConnectTo(server.port);
    if (!fd.valid()) ::_exit(3);
    char c;
    const ssize_t n = ::read(fd.get(), &c, 1);  // until the parent has looked
    ::_exit(n == 0 ? 0 : 4);
  }
  UniqueFd accepted(::accept4(server.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.valid());
  uid_t uid = 0;
  EXPECT_EQ(sockets::peerOwner(accepted.get(), &uid), sockets::Lookup::kFound);
  EXPECT_EQ(uid, kOther);
  accepted.reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SocketTable, NamesTheProcessThatListensOnAPort) {
  Listening server;
  ASSERT_NE(server.port, 0u);
  const std::vector<sockets::Listener> found = sockets::listenersOn(server.port);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].uid, ::geteuid());
  const auto& holders = found[0].holders;
  EXPECT_TRUE(std::any_of(holders.begin(), holders.end(), [](const sockets::Holder& h) {
    return h.pid == ::getpid() && !h.name.empty();
  }));
  // A connection to it is no listener; a closed port has none.
  UniqueFd client = ConnectTo(server.port);
  EXPECT_EQ(sockets::listenersOn(server.port).size(), 1u);
  const unsigned port = server.port;
  server.fd.reset();
  EXPECT_TRUE(sockets::listenersOn(port).empty());
}

TEST(SocketTable, UserNames) {
  EXPECT_EQ(sockets::userName(0), "root");
  // A uid without an account is shown as its number.
  EXPECT_EQ(sockets::userName(3999999), "3999999");
}
