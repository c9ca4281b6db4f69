#pragma once
// Symmetric ciphers by the control's algorithm names, with PKCS#7 padding:
//   "SM4" (the default), "AES", "3DES", each optionally followed by "-CBC" or "-ECB" (any case).
//   A bare name is CBC when an IV is given and ECB when the IV is empty.
// Keys and IVs are hexadecimal texts of their bytes (or byte vectors): SM4 16 bytes, AES 16, 24
// or 32 (AES-128/192/256), 3DES 24; the IV is one block (16 bytes, 8 for 3DES).
#include <openssl/types.h>

#include <cstdint>
#include <string>

namespace quenlida {

class Cipher {
 public:
  Cipher() = default;
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // False with the control's error code and text when the name, key or IV do not fit.
  bool configure(const std::string& algorithm, const std::string& key, const std::string& iv,
                 int32_t* error, std::string* text);

  bool encrypt(const std::string& in, std::string* out, int32_t* error) const;
  bool decrypt(const std::string& in, std::string* out, int32_t* error) const;
  // Streams the source file into the destination, which appears only when all went well.
  bool encryptFile(const std::string& src, const std::string& dst, int32_t* error) const;
  bool decryptFile(const std::string& src, const std::string& dst, int32_t* error) const;

 private:
  bool run(bool encrypting, const std::string& in, std::string* out, int32_t* error) const;
  bool runFile(bool encrypting, const std::string& src, const std::string& dst,
               int32_t* error) const;

  const EVP_CIPHER* cipher_ = nullptr;
  std::string key_;
  std::string iv_;
};

}  // namespace quenlida
