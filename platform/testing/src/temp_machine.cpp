#include "platform/testing/temp_machine.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/machine.h"

namespace fs = std::filesystem;

namespace platform::testing {

TempMachine::TempMachine() {
  std::string tmpl = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  base_ = tmpl;
  root_ = base_ + "/machine";
  scratch_ = base_ + "/scratch";
  fs::create_directories(scratch_);
  if (const char* old = std::getenv("VELMORA_MACHINE_ROOT")) {
    oldRoot_ = old;
    hadOldRoot_ = true;
  }
  std::string error;
  if (!platform::machine::init(root_, &error)) throw std::runtime_error("machine init: " + error);
  platform::machine::setRoot(root_);
}

TempMachine::~TempMachine() {
  if (hadOldRoot_) {
    platform::machine::setRoot(oldRoot_);
  } else {
    platform::machine::setRoot(std::string());
  }
  std::error_code ec;
  if (!std::getenv("VELMORA_KEEP_TEST_ROOT")) fs::remove_all(base_, ec);
}

std::string TempMachine::writeFile(const std::string& path, const std::string& content) const {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return path;
}

std::string TempMachine::readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string runCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace platform::testing
