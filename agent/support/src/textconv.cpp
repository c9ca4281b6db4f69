#include "support/textconv.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/text.h"

namespace tarnwick {

bool AnsiIsUtf8() { return platform::codepage::ansiIsUtf8(); }

namespace {

std::string UpToFirstZero(const std::string& text) {
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

}  // namespace

int ConvertAnsiToUtf8(std::string& text) {
  if (text.empty()) return 1;
  std::string head = UpToFirstZero(text);
  text = AnsiIsUtf8() ? head : platform::codepage::ansiToUtf8(head);
  return 0;
}

int ConvertUtf8ToAnsi(std::string& text) {
  if (text.empty()) return 1;
  std::string head = UpToFirstZero(text);
  text = AnsiIsUtf8() ? head : platform::codepage::utf8ToAnsi(head);
  return 0;
}

bool IsAnsiText(const std::string& bytes) {
  if (bytes.find('\0') != std::string::npos) return false;
  if (AnsiIsUtf8()) return IsValidUtf8(bytes);
  // Malformed bytes come back from the conversion as "?" or U+FFFD, which no round trip restores.
  const std::string utf8 = platform::codepage::ansiToUtf8(bytes);
  return IsValidUtf8(utf8) && platform::codepage::utf8ToAnsi(utf8) == bytes;
}

bool IsUtf8TextOfCodePage(const std::string& bytes) {
  if (bytes.find('\0') != std::string::npos || !IsValidUtf8(bytes)) return false;
  return AnsiIsUtf8() ||
         platform::codepage::ansiToUtf8(platform::codepage::utf8ToAnsi(bytes)) == bytes;
}

namespace {

// The code unit of the escape "\uXXXX" at `at` (the backslash), or -1.
int EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = platform::hexDigitValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

bool HasLoneSurrogateEscape(std::string_view json) {
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\') continue;
    const int unit = EscapedUnit(json, i);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = EscapedUnit(json, i + 6);
      if (low < 0xDC00 || low > 0xDFFF) return true;
      i += 11;
    } else {
      ++i;  // the escaped character is not the start of another escape
    }
  }
  return false;
}

std::string AnsiText(const char* utf8) {
  return AnsiIsUtf8() ? std::string(utf8) : platform::codepage::utf8ToAnsi(utf8);
}

int HexCharValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 55;
  if (c >= 'a' && c <= 'z') return c - 87;
  if (c >= '0' && c <= '9') return c - 48;
  return 0;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 < text.size()) {
        int v = 16 * HexCharValue(text[i + 1]) + HexCharValue(text[i + 2]);
        out += static_cast<char>(v & 0xFF);
        i += 2;
      }
      // A trailing "%" with fewer than two characters is dropped; what follows is copied.
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tarnwick
