#pragma once
// Base64 of the standard alphabet with "=" padding, written without line breaks.
#include <string>
#include <string_view>

namespace platform {

std::string base64Encode(std::string_view bytes);

// Whether `c` is one of the 64 digits (padding and blanks are not).
bool isBase64Digit(char c);

// Strict: blanks and line breaks are skipped and missing padding is accepted; false (and `bytes`
// untouched) for any other character, data after the padding or a length no encoder makes.
bool base64Decode(std::string_view text, std::string* bytes);

// Lenient: what stands before the first "=" or character outside the alphabet, for callers that
// must take texts cut short or followed by junk; a lone last digit carries no byte and is dropped.
std::string base64DecodePrefix(std::string_view text);

}  // namespace platform
