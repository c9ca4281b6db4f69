#include "platform/cert_store.h"

namespace platform::certstore {

namespace {

constexpr uint32_t kEncodedCertificate = 32;

uint32_t word(const std::vector<uint8_t>& data, size_t at) {
  return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
         uint32_t(data[at + 3]) << 24;
}

}  // namespace

std::string encodedCertificate(const std::vector<uint8_t>& blob) {
  for (size_t at = 0; at + 12 <= blob.size();) {
    const uint32_t id = word(blob, at), length = word(blob, at + 8);
    at += 12;
    if (length > blob.size() - at) break;
    if (id == kEncodedCertificate)
      return std::string(blob.begin() + at, blob.begin() + at + length);
    at += length;
  }
  return std::string();
}

}  // namespace platform::certstore
