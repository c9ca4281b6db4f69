#pragma once
// Decoding of standard Base64 text into a caller's buffer, tolerant of what surrounds the text:
// bytes outside the alphabet (line breaks, white space, anything else) are skipped.
#include <cstddef>

class CBase64Buffer {
 public:
  // Decodes `length` bytes of text into `out`, which holds `outLength` bytes. True with
  // `outLength` set to the bytes written; false (and `outLength` unchanged) when they do not fit.
  // Each "=" stands for six zero bits and takes one byte off what its group and every later
  // group yields; a last group of fewer than four characters is dropped.
  static bool Decode(const char* data, size_t length, unsigned char* out, size_t& outLength);
};
