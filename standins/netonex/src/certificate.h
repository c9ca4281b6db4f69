#pragma once
// One X.509 certificate and the texts the control gives of it (see interfaces.h).
#include <string>

#include "platform/openssl/ptr.h"

namespace netonex {

using platform::openssl::bioBytes;
using platform::openssl::BioPtr;
using platform::openssl::X509Ptr;

class Certificate {
 public:
  Certificate() = default;
  // From DER bytes that hold exactly one certificate; empty when they do not.
  static Certificate fromDer(const std::string& der);
  // From the Base64 of the DER bytes, or from PEM.
  static Certificate fromText(const std::string& text);
  // Takes a reference of its own.
  static Certificate fromX509(X509* cert);

  Certificate(const Certificate& other);
  Certificate& operator=(const Certificate& other);
  Certificate(Certificate&&) noexcept = default;
  Certificate& operator=(Certificate&&) noexcept = default;

  explicit operator bool() const { return cert_ != nullptr; }
  X509* get() const { return cert_.get(); }
  EVP_PKEY* publicKey() const { return X509_get0_pubkey(cert_.get()); }
  bool isSm2() const;

  std::string der() const;
  std::string content() const;  // Base64 of the DER
  std::string subject() const;
  std::string issuer() const;
  std::string serialNumber() const;
  std::string thumbprint() const;  // SHA-1
  std::string notBefore() const;
  std::string notAfter() const;
  // Empty when the certificate has no such extension or `oid` is no OID.
  std::string extensionText(const std::string& oid) const;

 private:
  X509Ptr cert_;
};

// An SM2 key, whichever way OpenSSL typed it (the SM2 key type, or EC on the SM2 curve).
bool isSm2Key(EVP_PKEY* key);

// Thumbprint or serial text as a page may write it, for comparison: upper case, no blanks or
// colons.
std::string comparableHex(const std::string& text);

}  // namespace netonex
