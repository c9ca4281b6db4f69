#pragma once
// The control's signatures, over keys it is lent: PKCS#1 v1.5 for RSA, and for SM2 the signature
// of GB/T 32918 with SM3 and the signer identity "1234567812345678" (set on every SM2 operation:
// OpenSSL 3's own default identity is empty, which no other SM2 implementation assumes). SM2
// signatures are DER-encoded (r, s) pairs. Results and errors in the control's codes.
#include <openssl/types.h>

#include <cstdint>
#include <string>

#include "byte_stream.h"

namespace quenlida {

inline constexpr char kSm2Identity[] = "1234567812345678";

// The digest of a signature by the control's algorithm name, written as IHashX takes it: for RSA
// "SHA256" (the default), "SHA1", "MD5"; for SM2 only "SM3" (the default). Null with the error
// for other names.
const EVP_MD* signatureDigest(const std::string& alg, bool sm2, int32_t* error, std::string* text);
// The digest whose size a given digest has, for a digest signature named by no algorithm:
// RSA 16 MD5, 20 SHA1, 32 SHA256; SM2 32 SM3.
const EVP_MD* digestOfSize(size_t size, bool sm2);

// Signs data (hashing it), or a digest the caller made.
bool signData(EVP_PKEY* key, const EVP_MD* md, const std::string& data, std::string* signature);
bool signDigest(EVP_PKEY* key, const EVP_MD* md, const std::string& digest, std::string* signature);
// True only for a signature that verifies; a signature that cannot be read does not.
bool verifyData(EVP_PKEY* key, const EVP_MD* md, const std::string& data,
                const std::string& signature);
bool verifyDigest(EVP_PKEY* key, const EVP_MD* md, const std::string& digest,
                  const std::string& signature);

// Signs or verifies the bytes of a source, read a block at a time (files of any size).
// `readFailed` tells a source that could not be read from a signature that does not verify.
bool signStream(EVP_PKEY* key, const EVP_MD* md, ByteSource& in, std::string* signature,
                bool* readFailed);
bool verifyStream(EVP_PKEY* key, const EVP_MD* md, ByteSource& in, const std::string& signature,
                  bool* readFailed);

// CMS signed data (DER) of one signer with its certificate included, attached or detached.
bool signCms(X509* cert, EVP_PKEY* key, const EVP_MD* md, const std::string& data, bool detached,
             std::string* der);

}  // namespace quenlida
