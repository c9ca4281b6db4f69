#pragma once
// One X.509 certificate and the texts a control gives of it:
//  - names in RFC 2253 form with UTF-8 kept as it is ("CN=张三,O=Velmora Test,C=CN"), as
//    `openssl x509 -nameopt RFC2253,-esc_msb` prints them;
//  - serial number and thumbprints in upper-case hexadecimal without separators;
//  - validity as "YYYY-MM-DD HH:MM:SS" in UTC (what a SYSTEMTIME holds) and as seconds since
//    1970 (UTC), held to the range of a 32-bit int;
//  - the content as the Base64 of the DER encoding.
#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "platform/openssl/ptr.h"

namespace controlkit {

class Certificate {
 public:
  Certificate() = default;
  // From DER bytes that hold exactly one certificate; empty when they do not.
  static Certificate fromDer(const std::string& der);
  // From the Base64 of the DER bytes.
  static Certificate fromBase64(const std::string& base64);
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
  std::string base64() const;
  std::string subject() const;
  std::string issuer() const;
  std::string serialNumber() const;
  std::string thumbprint(const EVP_MD* md = EVP_sha1()) const;
  std::string signatureAlgorithm() const;
  int32_t notBeforeTimestamp() const;
  int32_t notAfterTimestamp() const;
  std::string notBeforeSystemTime() const;
  std::string notAfterSystemTime() const;
  // Empty when the certificate has no such extension or `oid` is no OID. Key identifiers are
  // given in upper-case hexadecimal, other extensions as OpenSSL prints them.
  std::string extensionText(const std::string& oid) const;

 private:
  platform::openssl::X509Ptr cert_;
};

// An SM2 key, whichever way OpenSSL typed it (the SM2 key type, or EC on the SM2 curve).
bool isSm2Key(EVP_PKEY* key);

}  // namespace controlkit
