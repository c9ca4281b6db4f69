#pragma once
// Small text helpers that every program needs: blanks at the ends, prefix and suffix tests,
// hexadecimal text of bytes. Letter case lives in ascii.h, code pages in codepage.h.
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace platform {

// The blanks that lines of INI, .reg and HTTP text carry at their ends.
inline constexpr std::string_view kBlanks = " \t\r\n";

// `s` without the characters of `blanks` at either end (or at its end only).
std::string trim(std::string_view s, std::string_view blanks = kBlanks);
std::string trimRight(std::string_view s, std::string_view blanks = kBlanks);

inline bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

inline bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The value of one hexadecimal digit of either letter case, or -1.
int hexDigitValue(char c);

std::string hexEncode(std::string_view bytes);  // lower case, as digests are printed
std::string hexEncodeUpper(std::string_view bytes);
// Either letter case; false (and `bytes` untouched) for odd lengths and other characters.
bool hexDecode(std::string_view text, std::string* bytes);

}  // namespace platform
