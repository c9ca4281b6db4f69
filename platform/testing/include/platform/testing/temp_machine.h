#pragma once
// A machine root of a test's own in a temporary folder, laid out like a fresh emulated PC and made
// the current root of this process (and of the programs it starts) for the fixture's lifetime.
#include <string>

namespace platform::testing {

class TempMachine {
 public:
  TempMachine();
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::string& root() const { return root_; }
  // A scratch folder of the test's own beside the root.
  const std::string& scratch() const { return scratch_; }

  // Writes a file (creating its folders); returns its path.
  std::string writeFile(const std::string& path, const std::string& content) const;
  static std::string readFile(const std::string& path);

 private:
  std::string base_;
  std::string root_;
  std::string scratch_;
  std::string oldRoot_;
  bool hadOldRoot_ = false;
};

// Runs a command through /bin/sh and gives its standard output; `status` gets the exit status.
std::string runCommand(const std::string& command, int* status = nullptr);

}  // namespace platform::testing
