#pragma once
// SM4 over whole blocks, the cipher of the library's session keys and of the device
// authentication.
#include <string>

namespace skfstandin {

constexpr size_t kSm4Block = 16;

// Encrypts or decrypts `in` (whole blocks, no padding) under the 16-byte `key`; in CBC mode `iv`
// is the chaining block and is left as the next call's. False when OpenSSL fails.
bool sm4Blocks(bool encrypt, bool cbc, const std::string& key, std::string* iv,
               const std::string& in, std::string* out);

}  // namespace skfstandin
