#pragma once
// A vendor's SKF library loaded by path the way a caller loads it (dlopen, RTLD_LOCAL), its entry
// points looked up by their standard names, and the soft tokens it serves.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/skf/gmt0016.h"
#include "platform/testing/shell.h"
#include "tokenstore/token_store.h"

namespace skftest {

class Library {
 public:
  explicit Library(const std::string& path, int mode = RTLD_NOW | RTLD_LOCAL)
      : handle_(dlopen(path.c_str(), mode)) {
    EXPECT_NE(handle_, nullptr) << dlerror();
  }
  ~Library() { unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }
  void* symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

 private:
  void* handle_;
};

// The entry point `name` of a library, typed by the standard's list.
#define SKF(lib, name) reinterpret_cast<PFN_##name>((lib).symbol(#name))

// Calls an entry point with every argument zero (null pointers, zero values).
template <class... A>
ULONG callWithZeros(ULONG (*entry)(A...)) {
  return entry(A{}...);
}

// The names of a list in the standard's form, within `size` bytes.
inline std::vector<std::string> names(const char* list, ULONG size) {
  std::vector<std::string> out;
  for (ULONG at = 0; at < size && list[at] != '\0';) {
    std::string name(list + at);
    at += ULONG(name.size()) + 1;
    out.push_back(name);
  }
  return out;
}

inline void makeToken(const std::string& serial, const std::string& pid, tokenstore::KeyType type,
                      bool plugIn = true, const std::string& vid = "096E") {
  tokenstore::NewToken t;
  t.serial = serial;
  t.label = "Label " + serial;
  t.vid = vid;
  t.pid = pid;
  t.keyType = type;
  t.userPin = "111111";
  t.adminPin = "22222222";
  t.maxRetries = 3;
  std::string error;
  ASSERT_TRUE(tokenstore::addToken(t, &error)) << error;
  if (plugIn) {
    ASSERT_TRUE(tokenstore::plug(serial, &error)) << error;
  }
}

// A token of one test's own, removed again when the test ends.
class ScopedToken {
 public:
  ScopedToken(const std::string& serial, const std::string& pid, tokenstore::KeyType type)
      : serial_(serial) {
    makeToken(serial, pid, type);
  }
  ~ScopedToken() { tokenstore::removeToken(serial_, nullptr); }
  ScopedToken(const ScopedToken&) = delete;
  ScopedToken& operator=(const ScopedToken&) = delete;

 private:
  std::string serial_;
};

}  // namespace skftest
