#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). Decoding is lenient on purpose:
// pages send texts cut or followed by junk, and the agent decodes what stands before the first
// character outside the alphabet instead of refusing the whole text.
#include <cstddef>
#include <string>

namespace tarnwick {

class CBase64 {
 public:
  std::string Encode(const unsigned char* bytes, std::size_t length) const;
  std::string Decode(const char* text, std::size_t length) const;
  // The whole string, zero bytes included.
  std::string EncodeString(const std::string& bytes) const;
  std::string DecodeString(const std::string& text) const;
  static bool IsBase64Char(char c);
};

}  // namespace tarnwick
