#pragma once
// Base64 (standard alphabet, "=" padding, no line breaks) and hexadecimal text of bytes.
#include <string>

namespace netonex {

std::string base64Encode(const std::string& bytes);
// Line breaks and blanks are skipped and missing padding is accepted; false for any other
// character, data after the padding or a length no encoder makes.
bool base64Decode(const std::string& text, std::string* bytes);

std::string hexEncode(const std::string& bytes);  // lower case
std::string hexEncodeUpper(const std::string& bytes);
// Either letter case; false for odd lengths and other characters.
bool hexDecode(const std::string& text, std::string* bytes);

}  // namespace netonex
