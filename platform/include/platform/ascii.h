#pragma once
// Letter case of ASCII text, as Windows compares names (registry keys, value names, ProgIDs,
// method names of the pages): only A-Z and a-z fold, whatever the locale; every other byte,
// those of UTF-8 and GB2312 characters included, stands for itself.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

inline std::string toLowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), lowerAscii);
  return s;
}

inline std::string toUpperAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), upperAscii);
  return s;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Whether `s` begins with `prefix`, compared as equalsNoCase compares.
inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace platform
