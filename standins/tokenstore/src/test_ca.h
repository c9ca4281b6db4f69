#pragma once
// The machine's test CAs under <root>/tokens/ca, one for each key type, so that a certificate's
// signature algorithm is that of its key: an RSA-2048 CA signing with SHA-256 (ca.key) for RSA
// keys, an SM2 CA signing with SM3 (sm2ca.key, sm2ca.pem) for SM2 keys. ca.pem holds both CA
// certificates, the RSA CA's first, so that one file verifies the certificates of every token.
// A machine whose store was made with the RSA CA alone gets the SM2 CA on first use; what the RSA
// CA issued before stays valid.
#include <string>

#include "platform/openssl/ptr.h"
#include "tokenstore/token_store.h"

namespace tokenstore {

using platform::openssl::BioPtr;
using platform::openssl::ExtensionPtr;
using platform::openssl::NamePtr;
using platform::openssl::PkeyPtr;
using platform::openssl::X509Ptr;

// A fresh key pair: RSA-2048 or SM2.
PkeyPtr generateKey(bool sm2);
// Writes the private key as PEM readable by the owner only.
bool writePrivateKey(EVP_PKEY* key, const std::string& path);
bool writeCertificate(X509* cert, const std::string& path);

struct TestCa {
  PkeyPtr key;
  X509Ptr cert;
};
struct TestCas {
  TestCa rsa, sm2;
  // The CA that issues the certificates of `key`.
  const TestCa& issuerFor(EVP_PKEY* key) const;
};

// Loads both CAs, making what is missing, and keeps ca.pem holding both. Call with the store's
// lock held.
bool loadCas(TestCas* cas, std::string* error);
// A certificate for `key` with the common name, issued by the CA for signing or encryption (with
// SM3 by an SM2 CA, else with SHA-256).
X509Ptr issue(EVP_PKEY* key, const std::string& commonName, Usage usage, const TestCa& ca);
// The same for a subject of the caller's (a request's).
X509Ptr issue(EVP_PKEY* key, X509_NAME* subject, Usage usage, const TestCa& ca);

}  // namespace tokenstore
