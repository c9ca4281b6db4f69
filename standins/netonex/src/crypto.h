#pragma once
// The control's cryptography over keys it is lent (see interfaces.h for the forms). SM2 always
// uses SM3 and the signer identity "1234567812345678" (OpenSSL 3's own default identity is empty,
// which no other SM2 implementation assumes). Failures give false; the caller sets the error.
#include <openssl/types.h>

#include <cstdint>
#include <string>

namespace netonex {

inline constexpr char kSm2Identity[] = "1234567812345678";

bool signPkcs1(EVP_PKEY* key, const std::string& data, std::string* signature);
// True only for a signature that verifies; a signature that cannot be read does not.
bool verifyPkcs1(EVP_PKEY* key, const std::string& data, const std::string& signature);

// CMS signed data (DER) of one signer with its certificate included, attached or detached.
bool signCms(X509* cert, EVP_PKEY* key, const std::string& data, bool detached, std::string* der);

bool publicEncrypt(EVP_PKEY* key, const std::string& plain, std::string* cipher);
bool privateDecrypt(EVP_PKEY* key, const std::string& cipher, std::string* plain);

// CMS enveloped data (DER) for one recipient, and its opening with the recipient's key.
bool sealEnvelope(X509* recipient, const std::string& data, std::string* der);
bool openEnvelope(X509* recipient, EVP_PKEY* key, const std::string& der, std::string* data);

// SM4-CBC with PKCS#7 padding of a whole file; the destination is written under a temporary
// name and renamed only when all went well. `error` gets the control's code on failure.
bool sm4File(bool encrypting, const std::string& key, const std::string& iv, const std::string& src,
             const std::string& dst, int32_t* error);

// Reads a whole file; false when it cannot be read.
bool readFile(const std::string& path, std::string* bytes);
// Writes a whole file under a temporary name, then renames it into place.
bool writeFileAtomically(const std::string& path, const std::string& bytes);

bool randomBytes(size_t count, std::string* bytes);

}  // namespace netonex
