#include "tokendialogs/token_dialogs.h"

#include <cstdio>

#include "platform/ascii.h"
#include "platform/dialog/answer_queue.h"
#include "platform/dialog/dialog.h"
#include "tokendialogs/standing_answers.h"

namespace tokendialogs {

namespace queue = platform::dialog;

std::string thumbprintKey(const std::string& text) {
  std::string key;
  for (char c : text) {
    if (c != ' ' && c != ':') key += platform::upperAscii(c);
  }
  return key;
}

bool chooseCertificate(const std::string& title, const std::vector<CertificateChoice>& choices,
                       size_t* index) {
  std::string answer;
  switch (queue::takeQueued(&answer)) {
    case queue::Queued::Cancel:
      std::fprintf(stderr, "[dialog] choose certificate \"%s\": cancelled\n", title.c_str());
      return false;
    case queue::Queued::Answer:
      for (size_t i = 0; i < choices.size(); ++i) {
        if (thumbprintKey(choices[i].thumbprint) == thumbprintKey(answer)) {
          std::fprintf(stderr, "[dialog] choose certificate \"%s\": %s\n", title.c_str(),
                       choices[i].thumbprint.c_str());
          *index = i;
          return true;
        }
      }
      std::fprintf(stderr, "[dialog] choose certificate \"%s\": %s is not shown, cancelled\n",
                   title.c_str(), answer.c_str());
      return false;
    case queue::Queued::Empty:
      break;
  }
  if (standingCertificateChoice() == StandingChoice::First && !choices.empty()) {
    std::fprintf(stderr, "[dialog] choose certificate \"%s\": the first, %s (standing answer)\n",
                 title.c_str(), choices[0].thumbprint.c_str());
    *index = 0;
    return true;
  }
  std::fprintf(stderr, "[dialog] choose certificate \"%s\": cancelled (no answer)\n",
               title.c_str());
  return false;
}

bool askPin(const PinRequest& request, std::string* pin) {
  const char* serial = request.tokenSerial.c_str();
  std::string answer;
  switch (queue::takeQueued(&answer)) {
    case queue::Queued::Cancel:
      std::fprintf(stderr, "[dialog] PIN of token %s: cancelled\n", serial);
      return false;
    case queue::Queued::Answer:
      std::fprintf(stderr, "[dialog] PIN of token %s: entered (queued answer)\n", serial);
      *pin = std::move(answer);
      return true;
    case queue::Queued::Empty:
      break;
  }
  if (standingPin(request.tokenSerial, pin)) {
    std::fprintf(stderr, "[dialog] PIN of token %s: entered (standing answer)\n", serial);
    return true;
  }
  std::fprintf(stderr, "[dialog] PIN of token %s: cancelled (no answer)\n", serial);
  return false;
}

bool queueAnswer(const std::string& answer) { return queue::queuePath(answer); }

}  // namespace tokendialogs
