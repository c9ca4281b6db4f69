#include "platform/com/library.h"

#include <dlfcn.h>

#include <utility>

namespace platform::com {

Library::~Library() { close(); }

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool Library::open(const std::string& path, std::string* error) {
  close();
  // RTLD_LOCAL: each control keeps its own symbols, as separate DLLs would.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_ && error) {
    const char* e = dlerror();
    *error = e ? e : "dlopen failed";
  }
  return handle_ != nullptr;
}

void* Library::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void Library::close() {
  if (void* h = std::exchange(handle_, nullptr)) dlclose(h);
}

}  // namespace platform::com
