#include "encoding.h"

#include <openssl/evp.h>

#include <cstdint>

namespace netonex {

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hexWith(const std::string& bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::string base64Encode(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

bool base64Decode(const std::string& text, std::string* bytes) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0, digits = 0, padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = base64Value(c);
    if (v < 0 || padding) return false;
    acc = acc << 6 | uint32_t(v);
    bits += 6;
    ++digits;
    if (bits >= 8) {
      bits -= 8;
      out += char(acc >> bits & 0xFF);
    }
  }
  const int tail = digits % 4;
  if (tail == 1 || padding > 2 || (padding && (tail + padding) % 4 != 0)) return false;
  *bytes = std::move(out);
  return true;
}

std::string hexEncode(const std::string& bytes) { return hexWith(bytes, "0123456789abcdef"); }

std::string hexEncodeUpper(const std::string& bytes) { return hexWith(bytes, "0123456789ABCDEF"); }

bool hexDecode(const std::string& text, std::string* bytes) {
  if (text.size() % 2) return false;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi << 4 | lo);
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace netonex
