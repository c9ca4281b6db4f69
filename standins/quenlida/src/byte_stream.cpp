#include "byte_stream.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quenlida {

bool StringSource::read(char* buffer, size_t size, size_t* got) {
  const size_t n = std::min(size, bytes_.size() - at_);
  std::memcpy(buffer, bytes_.data() + at_, n);
  at_ += n;
  *got = n;
  return true;
}

FileSource::FileSource(const std::string& path) {
  if (path.empty()) return;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st {};
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    size_ = uint64_t(st.st_size);
    // Regular files never block; the flag only kept a FIFO from stalling the open.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSource::read(char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (fd_ < 0) return false;
  while (*got < size) {
    const ssize_t n = ::read(fd_, buffer + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += size_t(n);
  }
  return true;
}

OutputFile::OutputFile(const std::string& path, bool secret) : path_(path) {
  if (path.empty() || path.back() == '/') return;
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    unsigned char random[6];
    if (RAND_bytes(random, sizeof random) != 1) return;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x.part", random[0], random[1],
                  random[2], random[3], random[4], random[5]);
    temp_ = path + suffix;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                 secret ? 0600 : 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) temp_.clear();
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool OutputFile::write(const char* data, size_t size) {
  while (fd_ >= 0 && size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      abandon();
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return fd_ >= 0;
}

bool OutputFile::commit() {
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
    abandon();
    return false;
  }
  temp_.clear();
  return true;
}

}  // namespace quenlida
