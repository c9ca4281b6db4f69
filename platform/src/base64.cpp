#include "platform/base64.h"

#include <cstdint>

namespace platform {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int digitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gathers 6-bit digits and gives out the whole bytes they make.
struct Bits {
  uint32_t acc = 0;
  int count = 0;
  void add(int digit, std::string* out) {
    acc = acc << 6 | uint32_t(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      *out += char(acc >> count & 0xFF);
    }
  }
};

}  // namespace

bool isBase64Digit(char c) { return digitValue(c) >= 0; }

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

bool base64Decode(std::string_view text, std::string* bytes) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  Bits bits;
  int digits = 0, padding = 0;
  for (char c : text) {
    if (isBlank(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = digitValue(c);
    if (v < 0 || padding) return false;
    bits.add(v, &out);
    ++digits;
  }
  const int tail = digits % 4;
  if (tail == 1 || padding > 2 || (padding && (tail + padding) % 4 != 0)) return false;
  *bytes = std::move(out);
  return true;
}

std::string base64DecodePrefix(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  Bits bits;
  for (char c : text) {
    const int v = digitValue(c);
    if (v < 0) break;
    bits.add(v, &out);
  }
  return out;
}

}  // namespace platform
