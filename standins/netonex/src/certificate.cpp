#include "certificate.h"

#include "platform/ascii.h"

namespace netonex {

std::string comparableHex(const std::string& text) {
  std::string key;
  for (char c : text)
    if (c != ' ' && c != ':') key += platform::upperAscii(c);
  return key;
}

}  // namespace netonex
