#include "tokendialogs/dialogs_command.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "tokendialogs/standing_answers.h"

namespace tokendialogs {

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: emulated-pc dialogs standing certificate first|none\n"
               "       emulated-pc dialogs standing pin SERIAL [PIN]   (PIN from standard input "
               "when not given)\n"
               "       emulated-pc dialogs standing show\n"
               "       emulated-pc dialogs standing clear\n");
  return 2;
}

int failed(const std::string& what) {
  std::fprintf(stderr, "emulated-pc dialogs: %s\n", what.c_str());
  return 1;
}

int setPin(const std::string& serial, int argc, char** argv) {
  std::string pin;
  if (argc == 1) {
    pin = argv[0];
  } else if (!std::getline(std::cin, pin)) {
    return failed("no PIN on standard input");
  }
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();
  if (!setStandingPin(serial, pin))
    return failed("cannot set the PIN of token " + serial + " in " + standingAnswersFile());
  return 0;
}

}  // namespace

int runDialogsCommand(int argc, char** argv) {
  if (argc < 2 || std::string(argv[0]) != "standing") return usage();
  const std::string cmd = argv[1];
  if (cmd == "certificate" && argc == 3) {
    const std::string choice = argv[2];
    if (choice != "first" && choice != "none") return usage();
    if (!setStandingCertificateChoice(choice == "first" ? StandingChoice::First
                                                        : StandingChoice::None))
      return failed("cannot write " + standingAnswersFile());
    return 0;
  }
  if (cmd == "pin" && (argc == 3 || argc == 4)) return setPin(argv[2], argc - 3, argv + 3);
  if (cmd == "show" && argc == 2) {
    std::printf("certificate\t%s\n",
                standingCertificateChoice() == StandingChoice::First ? "first" : "none");
    for (const std::string& serial : standingPinSerials()) std::printf("pin\t%s\n", serial.c_str());
    return 0;
  }
  if (cmd == "clear" && argc == 2)
    return clearStandingAnswers() ? 0 : failed("cannot remove " + standingAnswersFile());
  return usage();
}

}  // namespace tokendialogs
