#pragma once
// Single-instance guard: a named lock file under the machine root held with flock, so the kernel
// frees it when the program dies, however it dies.
#include <string>

namespace platform {

class SingleInstance {
 public:
  // `name` is the guard's name ("Tarnwick", "Velmora", ...).
  explicit SingleInstance(std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process now holds the guard (also when it held it already).
  bool acquire();
  bool held() const { return fd_ >= 0; }
  void release();

  // True when some process holds the guard of that name.
  static bool isHeld(const std::string& name);

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace platform
