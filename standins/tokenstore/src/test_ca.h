#pragma once
// The machine's test CA (RSA-2048, SHA-256) under <root>/tokens/ca: ca.key (0600) and ca.pem.
// It signs the certificates of every token, RSA and SM2 alike, so one file verifies them all.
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

// Loads the CA, making it on first use. Call with the store's lock held.
bool loadCa(PkeyPtr* key, X509Ptr* cert, std::string* error);
// A certificate for `key` with the common name, issued by the CA for signing or encryption.
X509Ptr issue(EVP_PKEY* key, const std::string& commonName, Usage usage, EVP_PKEY* caKey,
              X509* caCert);
// The same for a subject of the caller's (a request's).
X509Ptr issue(EVP_PKEY* key, X509_NAME* subject, Usage usage, EVP_PKEY* caKey, X509* caCert);

}  // namespace tokenstore
