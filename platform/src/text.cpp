/*
 * Trims strings and converts bytes to and from hexadecimal text. Both encoders share one loop and
 * differ only in their digit table, while the decoder takes either case.
 */
#include "platform/text.h"

namespace platform {

namespace {

std::string hexWith(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading the byte as unsigned keeps c >> 4 within 0 to 15, so it can index the table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::string trim(std::string_view s, std::string_view blanks) {
  const size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return std::string();
  // With a space as the only blank, "  ab " has b = 2 and its last kept index at 3, so 3 - 2 + 1 =
  // 2 characters remain.
  return std::string(s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

std::string trimRight(std::string_view s, std::string_view blanks) {
  const size_t e = s.find_last_not_of(blanks);
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hexEncode(std::string_view bytes) { return hexWith(bytes, "0123456789abcdef"); }

std::string hexEncodeUpper(std::string_view bytes) { return hexWith(bytes, "0123456789ABCDEF"); }

bool hexDecode(std::string_view text, std::string* bytes) {
  if (text.size() % 2) return false;
  // Decoded into a local string, so *bytes keeps its old value when a bad digit turns up halfway.
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi << 4 | lo);
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace platform
