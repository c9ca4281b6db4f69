#pragma once
// A shared library (a DLL of the emulated PC) loaded with dlopen, closed when the owner goes.
#include <string>

namespace platform::com {

class Library {
 public:
  Library() = default;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;

  // False with dlerror's text when the file cannot be loaded.
  bool open(const std::string& path, std::string* error);
  void* symbol(const char* name) const;
  bool isOpen() const { return handle_ != nullptr; }
  void close();

 private:
  void* handle_ = nullptr;
};

}  // namespace platform::com
