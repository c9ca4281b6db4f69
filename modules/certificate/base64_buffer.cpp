#include "base64_buffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base64.h"

bool CBase64Buffer::Decode(const char* data, size_t length, unsigned char* out, size_t& outLength) {
  // The digits and pads alone, each pad as a zero digit; pads counts those up to each group.
  std::string digits;
  std::string padsAt;
  int pads = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    if (c == '=') {
      ++pads;
      digits += 'A';
    } else if (platform::isBase64Digit(c)) {
      digits += c;
    } else {
      continue;
    }
    if (digits.size() % 4 == 0) padsAt += char(std::min(pads, 3));
  }
  digits.resize(digits.size() - digits.size() % 4);
  const std::string groups = platform::base64DecodePrefix(digits);
  std::string bytes;
  for (size_t g = 0; g < padsAt.size(); ++g) bytes.append(groups, g * 3, size_t(3 - padsAt[g]));
  if (bytes.size() > outLength) return false;
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  outLength = bytes.size();
  return true;
}
