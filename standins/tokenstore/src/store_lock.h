#pragma once
// The store's exclusive lock (flock on <root>/tokens/.lock), held while the store is read or
// changed; the kernel frees it when a process dies.
#include <string>

namespace tokenstore {

class StoreLock {
 public:
  enum Mode { kExclusive, kShared };
  // Readers share the store; whoever changes it has it alone.
  explicit StoreLock(Mode mode = kExclusive);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tokenstore
