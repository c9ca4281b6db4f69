// ssl/sslutil/certutil.exe of the suite: the system's NSS certutil, started with the same command
// line, its paths those of this machine. The exit code is certutil's; 1 when it cannot run.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "certutil_args.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<char> cwd(4096);
  const std::string currentDir = getcwd(cwd.data(), cwd.size()) ? cwd.data() : "/";
  std::vector<std::string> translated;
  std::string error;
  if (!certutil::translateArguments(args, currentDir, &translated, &error)) {
    std::fprintf(stderr, "certutil: %s\n", error.c_str());
    return 1;
  }
  const std::string tool = certutil::findSystemCertutil(platform::paths::programPath());
  if (tool.empty()) {
    std::fprintf(stderr, "certutil: the NSS certutil of this system is not installed\n");
    return 1;
  }
  std::vector<char*> argvOut;
  argvOut.push_back(const_cast<char*>(tool.c_str()));
  for (std::string& a : translated) argvOut.push_back(a.data());
  argvOut.push_back(nullptr);
  ::execv(tool.c_str(), argvOut.data());
  std::perror("certutil");
  return 1;
}
