#include "cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "byte_stream.h"
#include "errors.h"
#include "platform/ascii.h"
#include "platform/openssl/ptr.h"

namespace quenlida {

namespace {

using platform::openssl::CipherCtxPtr;

enum class Mode { Auto, Cbc, Ecb };

const EVP_CIPHER* select(const std::string& family, bool cbc, size_t keyLength) {
  if (family == "SM4") return keyLength == 16 ? (cbc ? EVP_sm4_cbc() : EVP_sm4_ecb()) : nullptr;
  if (family == "3DES")
    return keyLength == 24 ? (cbc ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb()) : nullptr;
  if (family == "AES") {
    switch (keyLength) {
      case 16:
        return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
      case 24:
        return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
      case 32:
        return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// Keys are secrets: they must not linger in freed memory.
void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
  s->clear();
}

}  // namespace

Cipher::~Cipher() {
  wipe(&key_);
  wipe(&iv_);
}

bool Cipher::configure(const std::string& algorithm, const std::string& key, const std::string& iv,
                       int32_t* error, std::string* text) {
  std::string family = platform::toUpperAscii(algorithm.empty() ? "SM4" : algorithm);
  Mode mode = Mode::Auto;
  if (family.size() > 4 && family.compare(family.size() - 4, 4, "-CBC") == 0) mode = Mode::Cbc;
  if (family.size() > 4 && family.compare(family.size() - 4, 4, "-ECB") == 0) mode = Mode::Ecb;
  if (mode != Mode::Auto) family.resize(family.size() - 4);
  if (family != "SM4" && family != "AES" && family != "3DES") {
    *error = kErrUnsupportedAlgorithm;
    *text = "unsupported cipher algorithm: " + algorithm;
    return false;
  }
  if (key.empty()) {
    *error = kErrInvalidKey;
    *text = "the key is empty";
    return false;
  }
  const bool cbc = mode == Mode::Cbc || (mode == Mode::Auto && !iv.empty());
  cipher_ = select(family, cbc, key.size());
  if (!cipher_) {
    *error = kErrInvalidKey;
    *text = "the key length does not fit " + family;
    return false;
  }
  if (cbc && iv.size() != size_t(EVP_CIPHER_get_iv_length(cipher_))) {
    *error = kErrInvalidIv;
    *text = "the IV must be one block of " + family;
    cipher_ = nullptr;
    return false;
  }
  if (!cbc && !iv.empty()) {
    *error = kErrInvalidIv;
    *text = "ECB takes no IV";
    cipher_ = nullptr;
    return false;
  }
  wipe(&key_);
  wipe(&iv_);
  key_ = key;
  iv_ = cbc ? iv : std::string();
  return true;
}

bool Cipher::encrypt(const std::string& in, std::string* out, int32_t* error) const {
  return run(true, in, out, error);
}

bool Cipher::decrypt(const std::string& in, std::string* out, int32_t* error) const {
  return run(false, in, out, error);
}

bool Cipher::encryptFile(const std::string& src, const std::string& dst, int32_t* error) const {
  return runFile(true, src, dst, error);
}

bool Cipher::decryptFile(const std::string& src, const std::string& dst, int32_t* error) const {
  return runFile(false, src, dst, error);
}

bool Cipher::run(bool encrypting, const std::string& in, std::string* out, int32_t* error) const {
  // One call of EVP_CipherUpdate takes an int length; files go through runFile in pieces.
  if (in.size() > (1u << 30)) {
    *error = kErrInvalidArgument;
    return false;
  }
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const auto* key = reinterpret_cast<const unsigned char*>(key_.data());
  const auto* iv = iv_.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv_.data());
  if (!cipher_ || !ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher_, nullptr, key, iv, encrypting) != 1) {
    *error = kErrCrypto;
    return false;
  }
  std::string result(in.size() + size_t(EVP_CIPHER_get_block_size(cipher_)), '\0');
  int n = 0, tail = 0;
  auto* dest = reinterpret_cast<unsigned char*>(result.data());
  if (EVP_CipherUpdate(ctx.get(), dest, &n, reinterpret_cast<const unsigned char*>(in.data()),
                       int(in.size())) != 1) {
    *error = kErrCrypto;
    return false;
  }
  if (EVP_CipherFinal_ex(ctx.get(), dest + n, &tail) != 1) {
    // Only decryption can fail here: the padding shows a wrong key or damaged data.
    *error = encrypting ? kErrCrypto : kErrDecrypt;
    return false;
  }
  result.resize(size_t(n + tail));
  *out = std::move(result);
  return true;
}

bool Cipher::runFile(bool encrypting, const std::string& src, const std::string& dst,
                     int32_t* error) const {
  FileSource in(src);
  if (!in.isOpen()) {
    *error = kErrReadFile;
    return false;
  }
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const auto* key = reinterpret_cast<const unsigned char*>(key_.data());
  const auto* iv = iv_.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv_.data());
  if (!cipher_ || !ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher_, nullptr, key, iv, encrypting) != 1) {
    *error = kErrCrypto;
    return false;
  }
  // Written under a fresh temporary name beside the destination and renamed over it: a failure
  // leaves no half file, and no other file of the folder is touched. Decrypted output is the
  // owner's alone.
  OutputFile out(dst, !encrypting);
  if (!out.isOpen()) {
    *error = kErrWriteFile;
    return false;
  }
  std::vector<char> buffer(kStreamBlock);
  std::vector<unsigned char> result(buffer.size() + size_t(EVP_MAX_BLOCK_LENGTH));
  // Plain text passes through both buffers; nothing of it stays in freed memory.
  struct Wipe {
    std::vector<char>& a;
    std::vector<unsigned char>& b;
    ~Wipe() {
      OPENSSL_cleanse(a.data(), a.size());
      OPENSSL_cleanse(b.data(), b.size());
    }
  } wipe{buffer, result};
  int n = 0;
  for (;;) {
    size_t got = 0;
    if (!in.read(buffer.data(), buffer.size(), &got)) {
      *error = kErrReadFile;
      return false;
    }
    if (got == 0) break;
    if (EVP_CipherUpdate(ctx.get(), result.data(), &n,
                         reinterpret_cast<const unsigned char*>(buffer.data()), int(got)) != 1) {
      *error = kErrCrypto;
      return false;
    }
    if (!out.write(reinterpret_cast<char*>(result.data()), size_t(n))) {
      *error = kErrWriteFile;
      return false;
    }
    if (got < buffer.size()) break;
  }
  if (EVP_CipherFinal_ex(ctx.get(), result.data(), &n) != 1) {
    *error = encrypting ? kErrCrypto : kErrDecrypt;
    return false;
  }
  if (!out.write(reinterpret_cast<char*>(result.data()), size_t(n)) || !out.commit()) {
    *error = kErrWriteFile;
    return false;
  }
  return true;
}

}  // namespace quenlida
