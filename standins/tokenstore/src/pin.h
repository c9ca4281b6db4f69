#pragma once
// PINs are kept only as salted PBKDF2-HMAC-SHA256 hashes (hexadecimal) with their salt.
#include <string>

namespace tokenstore {

struct PinHash {
  std::string salt;  // hexadecimal
  std::string hash;  // hexadecimal
  int iterations = 0;
};

PinHash hashPin(const std::string& pin);
bool pinMatches(const PinHash& stored, const std::string& pin);

}  // namespace tokenstore
