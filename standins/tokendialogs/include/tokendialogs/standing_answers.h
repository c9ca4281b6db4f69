#pragma once
// The standing answers of the machine: what the user of this PC answers whenever a control's
// dialog comes up and no answer is queued, so that a person can sign against the running suite
// without a test queueing answers. They live in <root>/dialogs/standing.ini (mode 0600, since it
// may hold PINs):
//   [certificate]
//   choose=first          take the first certificate the dialog shows ("none": cancel)
//   [pin]
//   SERIAL="PIN"          the user PIN to enter when token SERIAL asks
#include <string>
#include <vector>

namespace tokendialogs {

enum class StandingChoice { None, First };

std::string standingAnswersFile();

StandingChoice standingCertificateChoice();
bool setStandingCertificateChoice(StandingChoice choice);

// False when no PIN stands for the token.
bool standingPin(const std::string& tokenSerial, std::string* pin);
// False for a serial that cannot be an INI key, a PIN that is empty or not one line, or a file
// that cannot be written.
bool setStandingPin(const std::string& tokenSerial, const std::string& pin);
// The serials that have a standing PIN.
std::vector<std::string> standingPinSerials();

bool clearStandingAnswers();

}  // namespace tokendialogs
