#pragma once
// The kernel's table of TCP sockets: who owns the other end of a loopback connection, and who
// listens on a port. Asked through the socket-diagnostics netlink interface, with the text tables
// under /proc/net as the fallback where that interface is missing.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::sockets {

enum class Lookup {
  kFound,
  kNotFound,     // the table holds no such socket
  kUnavailable,  // neither table can be read
};

// The uid that owns the socket at the far end of the connected loopback socket `fd` (the socket
// whose own address is `fd`'s peer address and whose peer is `fd`'s own address).
Lookup peerOwner(int fd, uid_t* uid);

struct Holder {
  int pid = 0;
  std::string name;  // the process's command name
};

struct Listener {
  uid_t uid = 0;
  unsigned long inode = 0;
  std::vector<Holder> holders;  // the processes that hold it, as far as this process may look
};

// The sockets that listen on TCP `port`, IPv4 and IPv6, whatever their address.
std::vector<Listener> listenersOn(unsigned port);

// The processes that hold the socket with `inode` among their descriptors (those whose
// descriptors this process may read).
std::vector<Holder> holdersOf(unsigned long inode);

// The login name of `uid`, or its number as text when it has none.
std::string userName(uid_t uid);

}  // namespace platform::sockets
