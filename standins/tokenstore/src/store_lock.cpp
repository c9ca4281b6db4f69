#include "store_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "tokenstore/token_store.h"

namespace tokenstore {

StoreLock::StoreLock(Mode mode) {
  const std::string path = tokensDir() + "/.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0 && errno == ENOENT) {  // the store's first use on this machine
    std::error_code ec;
    std::filesystem::create_directories(tokensDir(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  if (fd_ >= 0 && ::flock(fd_, mode == kShared ? LOCK_SH : LOCK_EX) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tokenstore
