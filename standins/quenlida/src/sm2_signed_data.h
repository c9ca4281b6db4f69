#pragma once
// PKCS#7 signatures of SM2 keys in the signedData of the SM2 message syntax, which the CA servers
// that take SM2 signatures read:
//   ContentInfo { 1.2.156.10197.6.1.4.2.2, [0] SignedData {
//     version 1, digestAlgorithms { SM3 1.2.156.10197.1.401 },
//     contentInfo { 1.2.156.10197.6.1.4.2.1, [0] OCTET STRING content (left out when detached) },
//     certificates [0] { the signer's certificate },
//     signerInfos { SignerInfo {
//       version 1, issuerAndSerialNumber, digestAlgorithm SM3,
//       authenticatedAttributes [0] { contentType, signingTime, messageDigest (SM3 of content) },
//       digestEncryptionAlgorithm SM2 signature 1.2.156.10197.1.501,
//       encryptedDigest OCTET STRING (the DER (r, s) pair) } } } }
// The signature is made over the DER of the attributes as a SET OF, with SM3 and the signer
// identity "1234567812345678". Reading also takes signers without attributes (signing the
// content itself) and the SM2 signature identifiers 1.2.156.10197.1.301.1 and .301.
#include <openssl/types.h>

#include <string>
#include <vector>

#include "certificate.h"
#include "last_error.h"

namespace quenlida {

// DER of the signed data; false when the signature cannot be made.
bool signSm2SignedData(X509* cert, EVP_PKEY* key, const std::string& data, bool detached,
                       std::string* der);

// Whether DER bytes are a ContentInfo of that signedData type (whatever else they hold).
bool isSm2SignedData(const std::string& der);

class Sm2SignedData {
 public:
  // False when the bytes are not well-formed signed data of the SM2 message syntax.
  bool load(const std::string& der);

  bool detached() const { return !hasContent_; }
  const std::string& content() const { return content_; }
  // The signers' certificates in the order of their signatures (those found in the data).
  std::vector<Certificate> signers() const;

  // Checks every signature over `content` and every signer's certificate chain against
  // `store`. False with the error set (kErrSignatureMismatch, kErrUntrustedSigner, ...).
  bool verify(const std::string& content, X509_STORE* store, LastError* error) const;

 private:
  struct Signer {
    std::string id;  // the encoding of the signer's identifier
    std::string digestAlgorithm, signatureAlgorithm;
    bool hasAttributes = false;
    std::string attributes;  // as signed: the SET OF encoding
    std::string signature;
  };
  X509* certificateOf(const Signer& signer) const;

  bool hasContent_ = false;
  std::string content_;
  std::vector<Certificate> certificates_;
  std::vector<Signer> signers_;
};

}  // namespace quenlida
