#pragma once
// The dialogs of the signing controls: the choice of a certificate and the PIN prompt of a token.
// As with the file dialogs no window is shown. The answer is the next one queued (see
// platform/dialog/dialog.h), else the machine's standing answer (standing_answers.h), else the
// dialog counts as cancelled.
// A PIN is never logged; the records say only which token asked and where the answer came from.
#include <cstddef>
#include <string>
#include <vector>

namespace tokendialogs {

struct CertificateChoice {
  std::string thumbprint;  // what a queued answer names
  std::string subject;
  std::string issuer;
  std::string deviceSN;
};

// True with the index of the chosen certificate. A queued answer is a thumbprint (compared by
// thumbprintKey) or the cancel marker; a thumbprint that is
// none of the choices counts as cancelled, since a user can pick only what the dialog shows.
bool chooseCertificate(const std::string& title, const std::vector<CertificateChoice>& choices,
                       size_t* index);

struct PinRequest {
  std::string title;
  std::string tokenSerial;
  std::string tokenLabel;
  int retriesLeft = 0;
};

// True with the PIN entered; false when cancelled.
bool askPin(const PinRequest& request, std::string* pin);

// The form in which thumbprints are compared, as a user reads them: without blanks and colons,
// letters in upper case ("aa:bb cc" and "AABBCC" are one thumbprint).
std::string thumbprintKey(const std::string& text);

// For tests and tools: queues a thumbprint or a PIN, as queuePath queues a path.
bool queueAnswer(const std::string& answer);

}  // namespace tokendialogs
