#include "pin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/text.h"

namespace tokenstore {

namespace {

// The retry counter is what guards a token's PIN, as on a real token; the salted hash only keeps
// the PIN out of the token's files, so a modest count keeps each check well under a millisecond.
// The count is stored with each hash, so tokens made with another count keep working.
constexpr int kIterations = 2000;

std::string hex(const unsigned char* data, size_t size) {
  return platform::hexEncode(std::string_view(reinterpret_cast<const char*>(data), size));
}

std::string derive(const std::string& pin, const std::string& salt, int iterations) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(pin.data(), int(pin.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()),
                        iterations, EVP_sha256(), sizeof out, out) != 1)
    return std::string();
  return hex(out, sizeof out);
}

}  // namespace

PinHash hashPin(const std::string& pin) {
  unsigned char salt[16];
  PinHash h;
  if (RAND_bytes(salt, sizeof salt) != 1) return h;
  h.salt = hex(salt, sizeof salt);
  h.iterations = kIterations;
  h.hash = derive(pin, h.salt, h.iterations);
  return h;
}

bool pinMatches(const PinHash& stored, const std::string& pin) {
  if (stored.hash.empty() || stored.iterations <= 0) return false;
  const std::string h = derive(pin, stored.salt, stored.iterations);
  return h.size() == stored.hash.size() &&
         CRYPTO_memcmp(h.data(), stored.hash.data(), h.size()) == 0;
}

}  // namespace tokenstore
