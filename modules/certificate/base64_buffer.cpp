#include "base64_buffer.h"

namespace {

int sixBits(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool CBase64Buffer::Decode(const char* data, size_t length, unsigned char* out, size_t& outLength) {
  unsigned long group = 0;
  int counted = 0, pads = 0;
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    int bits = sixBits(c);
    if (bits < 0) {
      if (c != '=') continue;
      bits = 0;
      ++pads;
    }
    group = (group << 6) | unsigned(bits);
    if (++counted < 4) continue;
    const int yield = pads < 3 ? 3 - pads : 0;
    if (written + size_t(yield) > outLength) return false;
    for (int b = 0; b < yield; ++b)
      out[written++] = static_cast<unsigned char>(group >> (16 - 8 * b));
    group = 0;
    counted = 0;
  }
  outLength = written;
  return true;
}
