#pragma once
// Small text helpers shared by the layer's sources.
#include <string>

#include "platform/ascii.h"

namespace platform::detail {

using platform::equalsNoCase;
using platform::lowerAscii;
using platform::toLowerAscii;

inline std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace platform::detail
