#pragma once
// Where the label printer of the emulated PC puts its labels, and what it answers.
//
// Each label that is printed becomes one file in <root>/spool/labels/ (mode 0700) holding exactly
// the text received, as UTF-8, nothing added: "<time>-<pid>-<n>-label.txt" for PrintLabel and
// "<time>-<pid>-<n>-pwdlabel.txt" for PrintPwdLabel, <time> the UTC time as
// YYYYMMDDTHHMMSS.uuuuuuZ, so the names sort in the order the labels were printed (<n> counts the
// labels of the printing process). A label file appears whole (it is
// renamed into place) and is readable by its owner only: labels carry personal data, the
// password labels passwords.
//
// <root>/labelprint.ini sets the printer's answer:
//     [printer]
//     answer=S_OK
// S_OK (also when the file or the key is missing) prints; S_FALSE, or any other HRESULT given as
// a number (decimal, or hexadecimal with "0x": 0x80004005 for E_FAIL), is answered as it is and
// prints nothing. E_FAIL is answered for a value that cannot be read.
#include <string>

#include "platform/com/hresult.h"

namespace labelprint {

std::string spoolDir();
std::string settingsFile();

// The answer that the setting names.
platform::com::HRESULT printerAnswer();

// Writes one label file; its path, or empty when it cannot be written.
std::string spoolLabel(const std::string& kind, const std::string& utf8Text);

}  // namespace labelprint
