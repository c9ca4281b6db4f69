// Stands in for every program the setup tool starts (driver setups, uninstallers, regsvr32,
// regedit, msiexec, the assistant): writes "begin <name> <args>" and, a moment later,
// "end <name>" into the file that VELMORA_TOOL_JOURNAL names, so that runs that overlap show.
// It ends with the exit code that VELMORA_TOOL_FAIL gives its name ("name=code,name=code").
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/paths.h"

int main(int argc, char** argv) {
  const std::string self = platform::paths::programPath();
  const std::string name = self.substr(self.find_last_of('/') + 1);
  const char* journal = std::getenv("VELMORA_TOOL_JOURNAL");
  if (!journal) return 0;
  {
    std::string line = "begin " + name;
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    std::ofstream(journal, std::ios::app) << line << "\n";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ofstream(journal, std::ios::app) << "end " << name << "\n";
  if (const char* fail = std::getenv("VELMORA_TOOL_FAIL")) {
    std::istringstream rules(fail);
    for (std::string rule; std::getline(rules, rule, ',');) {
      const size_t eq = rule.find('=');
      if (eq != std::string::npos && rule.substr(0, eq) == name)
        return std::atoi(rule.c_str() + eq + 1);
    }
  }
  return 0;
}
