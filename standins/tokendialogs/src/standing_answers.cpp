#include "tokendialogs/standing_answers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/machine.h"
#include "platform/profile.h"

namespace fs = std::filesystem;
namespace profile = platform::profile;

namespace tokendialogs {

namespace {

const char kCertificate[] = "certificate";
const char kPin[] = "pin";

// The file is made readable by its owner only before the first PIN is written into it; the INI
// writer then rewrites it in place, keeping that mode.
bool prepareFile() {
  std::error_code ec;
  fs::create_directories(fs::path(standingAnswersFile()).parent_path(), ec);
  const int fd = ::open(standingAnswersFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  return ok;
}

bool isKey(const std::string& s) {
  if (s.empty() || s.size() > 128 || s.front() == ' ' || s.back() == ' ') return false;
  return s.find_first_of("=[];\r\n\t\"") == std::string::npos;
}

}  // namespace

std::string standingAnswersFile() { return platform::machine::root() + "/dialogs/standing.ini"; }

StandingChoice standingCertificateChoice() {
  return profile::getString(standingAnswersFile(), kCertificate, "choose", "none") == "first"
             ? StandingChoice::First
             : StandingChoice::None;
}

bool setStandingCertificateChoice(StandingChoice choice) {
  return prepareFile() && profile::writeString(standingAnswersFile(), kCertificate, "choose",
                                               choice == StandingChoice::First ? "first" : "none");
}

bool standingPin(const std::string& tokenSerial, std::string* pin) {
  if (!isKey(tokenSerial)) return false;
  // A PIN is kept in quotes, which the reader takes off again: blanks at its ends survive.
  const std::string value = profile::getString(standingAnswersFile(), kPin, tokenSerial, "");
  if (value.empty()) return false;
  *pin = value;
  return true;
}

bool setStandingPin(const std::string& tokenSerial, const std::string& pin) {
  if (!isKey(tokenSerial) || pin.empty() || pin.find_first_of("\r\n\"") != std::string::npos)
    return false;
  return prepareFile() &&
         profile::writeString(standingAnswersFile(), kPin, tokenSerial, "\"" + pin + "\"");
}

std::vector<std::string> standingPinSerials() {
  return profile::keyNames(standingAnswersFile(), kPin);
}

bool clearStandingAnswers() {
  std::error_code ec;
  fs::remove(standingAnswersFile(), ec);
  return !ec;
}

}  // namespace tokendialogs
