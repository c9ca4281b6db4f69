// localServer\TarnwickInstall.exe of the suite: the signing agent's installer (see
// src/agent_setup.h for what it does). It takes an installer's usual switches:
//   TarnwickInstall.exe [/S] [/D=FOLDER]     /S silent (there is no UI either way), /D= the
//                                            installation folder, last on the line
// Exit code 0 when the agent was installed and started, 2 when the installation failed.
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent_setup.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
  agentsetup::Options options;
  options.suiteDir = std::filesystem::path(platform::paths::programDir()).parent_path().string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("/D=", 0) == 0) {
      // Everything after /D= is the folder, blanks included.
      options.installDir = arg.substr(3);
      for (int j = i + 1; j < argc; ++j) options.installDir += std::string(" ") + argv[j];
      break;
    }
  }
  std::string error;
  if (!agentsetup::installAgent(options, &error)) {
    std::fprintf(stderr, "TarnwickInstall: %s\n", error.c_str());
    return 2;
  }
  return 0;
}
