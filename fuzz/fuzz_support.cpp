#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/machine.h"

#if __has_include("core/parse_request.h")
#include "core/parse_request.h"
#define FUZZ_HAVE_REQUEST 1
#endif

namespace fuzzing {

namespace {

std::string& OwnRoot() {
  static std::string root;
  return root;
}

// Every process of a run with many workers makes a root of its own; none is left behind when it
// ends (after a crash it stays, for a look at what the input left there).
void RemoveOwnRoot() {
  std::error_code ignored;
  if (!OwnRoot().empty()) std::filesystem::remove_all(OwnRoot(), ignored);
}

}  // namespace

void UseOwnMachineRoot() {
  static const bool done = [] {
    char dir[] = "/tmp/velmora-fuzz-XXXXXX";
    if (::mkdtemp(dir)) {
      platform::machine::setRoot(dir);
      OwnRoot() = dir;
      std::atexit(RemoveOwnRoot);
    }
    return true;
  }();
  (void)done;
}

#ifdef FUZZ_HAVE_REQUEST
void WithRequest(const std::function<void(CParseRequest&)>& act) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
  {
    CParseRequest request(nullptr, sv[0], false);
    act(request);
  }
  ::close(sv[0]);
  ::close(sv[1]);
}
#else
void WithRequest(const std::function<void(CParseRequest&)>&) {}
#endif

}  // namespace fuzzing
