#include "platform/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "platform/machine.h"

namespace platform {

namespace {

std::string lockPath(const std::string& name) {
  std::string dir = machine::root() + "/locks";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string safe;
  for (char c : name) safe += (c == '/' || c == '\\') ? '_' : c;
  return dir + "/" + safe + ".lock";
}

}  // namespace

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::acquire() {
  if (fd_ >= 0) return true;
  int fd = ::open(lockPath(name_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void SingleInstance::release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

bool SingleInstance::isHeld(const std::string& name) {
  int fd = ::open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held) ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

}  // namespace platform
