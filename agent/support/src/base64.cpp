#include "support/base64.h"

#include <string_view>

#include "platform/base64.h"

namespace tarnwick {

bool CBase64::IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

std::string CBase64::Encode(const unsigned char* bytes, std::size_t length) const {
  return platform::base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

std::string CBase64::Decode(const char* text, std::size_t length) const {
  return platform::base64DecodePrefix(std::string_view(text, length));
}

std::string CBase64::EncodeString(const std::string& bytes) const {
  return platform::base64Encode(bytes);
}

std::string CBase64::DecodeString(const std::string& text) const {
  return platform::base64DecodePrefix(text);
}

}  // namespace tarnwick
