#include "platform/socket_table.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/file_news.h"
#include "platform/unique_fd.h"

namespace platform::sockets {

namespace {

// One end of a TCP socket as the tables give it: the address in network byte order (IPv4 in the
// first four bytes), the port in host order.
struct End {
  int family = 0;
  std::array<uint8_t, 16> addr{};
  unsigned port = 0;
  bool operator==(const End& o) const {
    return family == o.family && port == o.port && addr == o.addr;
  }
};

struct Row {
  End local, remote;
  int state = 0;
  uid_t uid = 0;
  unsigned long inode = 0;
};

bool EndOf(const sockaddr_storage& sa, End* end) {
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    end->family = AF_INET;
    std::memcpy(end->addr.data(), &in.sin_addr, 4);
    end->port = ntohs(in.sin_port);
    return true;
  }
  if (sa.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
    end->family = AF_INET6;
    std::memcpy(end->addr.data(), &in6.sin6_addr, 16);
    end->port = ntohs(in6.sin6_port);
    return true;
  }
  return false;
}

void PutEnd(const End& end, __be32* addr, __be16* port) {
  std::memcpy(addr, end.addr.data(), end.family == AF_INET ? 4 : 16);
  *port = htons(static_cast<uint16_t>(end.port));
}

End EndFromDiag(int family, const __be32* addr, __be16 port) {
  End end;
  end.family = family;
  std::memcpy(end.addr.data(), addr, family == AF_INET ? 4 : 16);
  end.port = ntohs(port);
  return end;
}

// Hands every row of the answer to request `seq` on `fd` to `onRow`; false when the answer is
// broken off or refused.
bool ReadAnswer(int fd, uint32_t seq, bool dump, const std::function<void(const Row&)>& onRow) {
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    // The kernel answers a lookup of one socket before sendto returns; a dump is made as it is
    // read.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, dump ? 0 : MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int left = static_cast<int>(n);
    bool ours = false;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != seq) continue;  // what an earlier request left unread
      ours = true;
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) {
        // A lookup of one socket that is not there is an answer, not a failure.
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        return h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      Row row;
      row.local = EndFromDiag(msg->idiag_family, msg->id.idiag_src, msg->id.idiag_sport);
      row.remote = EndFromDiag(msg->idiag_family, msg->id.idiag_dst, msg->id.idiag_dport);
      row.state = msg->idiag_state;
      row.uid = msg->idiag_uid;
      row.inode = msg->idiag_inode;
      onRow(row);
    }
    if (ours && !dump) return true;
  }
}

bool SendRequest(int fd, const inet_diag_req_v2& req, uint32_t seq, bool dump) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
  message.header.nlmsg_seq = seq;
  message.body = req;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

UniqueFd OpenDiagSocket() {
  return UniqueFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
}

// The socket of this thread's lookups of one socket, kept between them: every accepted
// connection is looked up, and opening a netlink socket for each cost more than the lookup. A
// child made by fork shares its parent's socket and so opens its own; a socket whose answer
// failed is given up, so that nothing it still holds can be taken for a later answer.
class KeptDiagSocket {
 public:
  bool Ask(const inet_diag_req_v2& req, const std::function<void(const Row&)>& onRow) {
    if (fd_.valid() && forks_ != news::forkCount()) fd_.reset();  // the parent's
    if (!fd_.valid()) {
      fd_ = OpenDiagSocket();
      forks_ = news::forkCount();
      if (!fd_.valid()) return false;
    }
    const uint32_t seq = ++seq_;
    if (SendRequest(fd_.get(), req, seq, false) && ReadAnswer(fd_.get(), seq, false, onRow))
      return true;
    fd_.reset();
    return false;
  }

 private:
  UniqueFd fd_;
  uint64_t forks_ = 0;
  uint32_t seq_ = 0;
};

// Sends one request and hands every row of the answer to `onRow`; false when the interface
// cannot be used (missing, refused, or the answer broken off).
bool AskKernel(const inet_diag_req_v2& req, bool dump,
               const std::function<void(const Row&)>& onRow) {
  if (!dump) {
    thread_local KeptDiagSocket kept;
    return kept.Ask(req, onRow);
  }
  UniqueFd fd = OpenDiagSocket();
  return fd.valid() && SendRequest(fd.get(), req, 1, true) && ReadAnswer(fd.get(), 1, true, onRow);
}

// "0100007F:1F90" as /proc/net/tcp prints an end: each 32-bit word of the address as the
// processor holds it, the port in host order.
bool ParseProcEnd(const std::string& text, int family, End* end) {
  const std::size_t colon = text.find(':');
  const std::size_t words = family == AF_INET ? 1 : 4;
  if (colon != words * 8) return false;
  end->family = family;
  for (std::size_t w = 0; w < words; ++w) {
    uint32_t word = 0;
    if (std::sscanf(text.c_str() + w * 8, "%8x", &word) != 1) return false;
    std::memcpy(end->addr.data() + w * 4, &word, 4);
  }
  unsigned port = 0;
  if (std::sscanf(text.c_str() + colon + 1, "%4x", &port) != 1) return false;
  end->port = port;
  return true;
}

// Every row of /proc/net/tcp and tcp6; false when neither can be read.
bool ReadProcTables(const std::function<void(const Row&)>& onRow) {
  bool any = false;
  for (const auto& [path, family] :
       {std::pair<const char*, int>{"/proc/net/tcp", AF_INET}, {"/proc/net/tcp6", AF_INET6}}) {
    std::ifstream in(path);
    if (!in) continue;
    any = true;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits;
      unsigned long uid = 0, timeout = 0, inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode))
        continue;
      Row row;
      if (!ParseProcEnd(local, family, &row.local) || !ParseProcEnd(remote, family, &row.remote))
        continue;
      row.state = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
      row.uid = static_cast<uid_t>(uid);
      row.inode = inode;
      onRow(row);
    }
  }
  return any;
}

}  // namespace

Lookup peerOwner(int fd, uid_t* uid) {
  sockaddr_storage ours{}, theirs{};
  socklen_t oursLen = sizeof ours, theirsLen = sizeof theirs;
  End local, peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursLen) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLen) != 0 ||
      !EndOf(ours, &local) || !EndOf(theirs, &peer) || local.family != peer.family)
    return Lookup::kNotFound;
  // The far end's socket has the peer address as its own and ours as its peer.
  inet_diag_req_v2 req{};
  req.sdiag_family = static_cast<uint8_t>(peer.family);
  req.sdiag_protocol = IPPROTO_TCP;
  req.idiag_states = ~0u;
  PutEnd(peer, req.id.idiag_src, &req.id.idiag_sport);
  PutEnd(local, req.id.idiag_dst, &req.id.idiag_dport);
  req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  bool found = false;
  auto take = [&](const Row& row) {
    if (found || !(row.local == peer) || !(row.remote == local)) return;
    found = true;
    *uid = row.uid;
  };
  if (!AskKernel(req, false, take) && !ReadProcTables(take)) return Lookup::kUnavailable;
  return found ? Lookup::kFound : Lookup::kNotFound;
}

std::vector<Listener> listenersOn(unsigned port) {
  std::vector<Listener> found;
  auto take = [&](const Row& row) {
    if (row.state != TCP_LISTEN || row.local.port != port) return;
    for (const Listener& l : found)
      if (l.inode == row.inode) return;  // both tables may list a socket of both families
    Listener l;
    l.uid = row.uid;
    l.inode = row.inode;
    found.push_back(l);
  };
  bool asked = true;
  for (int family : {AF_INET, AF_INET6}) {
    inet_diag_req_v2 req{};
    req.sdiag_family = static_cast<uint8_t>(family);
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = 1u << TCP_LISTEN;
    asked = AskKernel(req, true, take) && asked;
  }
  if (!asked) ReadProcTables(take);
  for (Listener& l : found) l.holders = holdersOf(l.inode);
  return found;
}

std::vector<Holder> holdersOf(unsigned long inode) {
  std::vector<Holder> pids;
  if (inode == 0) return pids;
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process, or one that has ended
    bool holds = false;
    while (dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char target[64];
      const std::string link = fdDir + "/" + f->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (wanted == target) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (!holds) continue;
    Holder holder;
    holder.pid = static_cast<int>(pid);
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::getline(comm, holder.name);
    pids.push_back(holder);
  }
  ::closedir(proc);
  return pids;
}

std::string userName(uid_t uid) {
  passwd pw{};
  passwd* result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &result) == 0 && result && pw.pw_name)
    return pw.pw_name;
  return std::to_string(uid);
}

}  // namespace platform::sockets
