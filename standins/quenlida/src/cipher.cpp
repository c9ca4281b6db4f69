#include "cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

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
  std::ifstream in(src, std::ios::binary);
  if (!in) {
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
  // Written beside the destination and renamed over it, so a failure leaves no half file.
  const std::string tmp = dst + ".part";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = kErrWriteFile;
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  std::vector<unsigned char> result(buffer.size() + size_t(EVP_MAX_BLOCK_LENGTH));
  int n = 0;
  while (ok && in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    if (in.gcount() <= 0) break;
    if (EVP_CipherUpdate(ctx.get(), result.data(), &n,
                         reinterpret_cast<const unsigned char*>(buffer.data()),
                         int(in.gcount())) != 1) {
      *error = kErrCrypto;
      ok = false;
    } else if (!out.write(reinterpret_cast<char*>(result.data()), n)) {
      *error = kErrWriteFile;
      ok = false;
    }
  }
  if (ok && in.bad()) {
    *error = kErrReadFile;
    ok = false;
  }
  if (ok && EVP_CipherFinal_ex(ctx.get(), result.data(), &n) != 1) {
    *error = encrypting ? kErrCrypto : kErrDecrypt;
    ok = false;
  }
  if (ok && !out.write(reinterpret_cast<char*>(result.data()), n)) {
    *error = kErrWriteFile;
    ok = false;
  }
  out.close();
  if (ok && !out) {
    *error = kErrWriteFile;
    ok = false;
  }
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(tmp, dst, ec);
    if (ec) {
      *error = kErrWriteFile;
      ok = false;
    }
  }
  if (!ok) std::filesystem::remove(tmp, ec);
  return ok;
}

}  // namespace quenlida
