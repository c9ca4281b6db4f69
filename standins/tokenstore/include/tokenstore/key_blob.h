#pragma once
// The key blob: how an encryption key pair that a CA made travels to the token, sealed to the
// token's signing key so that only that token can open it. Its bytes (a page passes them on as
// Base64) depend on the type of the signing key:
//
//  - RSA signing key: a CMS EnvelopedData (DER) with one key-transport recipient, the signing
//    certificate (RSA PKCS#1 v1.5 key transport; AES-256-CBC content encryption), whose content
//    is the encryption private key as a PKCS#8 PrivateKeyInfo (DER). `openssl cms -encrypt
//    -binary -aes256 -recip sign.pem -outform DER -in enc-key.p8.der` makes one.
//  - SM2 signing key (which CMS cannot address in the OpenSSL of this system):
//        SealedKey ::= SEQUENCE {
//          version              INTEGER (1),
//          encryptedKey         OCTET STRING,  -- a 16-byte SM4 key, SM2-encrypted (GB/T 32918.4,
//                                              -- DER C1C3C2 as `openssl pkeyutl -encrypt` gives)
//                                              -- to the signing public key
//          iv                   OCTET STRING,  -- 16 bytes
//          encryptedPrivateKey  OCTET STRING   -- the PKCS#8 PrivateKeyInfo (DER) of the
//                                              -- encryption key, SM4-CBC with PKCS#7 padding
//        }
//
// The encryption key pair is of the signing key's type (RSA-2048 or SM2).
#include <openssl/types.h>

#include <string>

#include "platform/openssl/ptr.h"

namespace tokenstore {

using KeyPtr = platform::openssl::PkeyPtr;

// Seals `key` to the public key of `signingCert`. False when the types do not fit.
bool sealKeyBlob(X509* signingCert, EVP_PKEY* key, std::string* blob);

// Opens a blob with the signing private key; `signingCert` (may be null) names the recipient of
// a CMS envelope. Null when the blob is not one sealed to this key or holds no fit key.
KeyPtr openKeyBlob(const std::string& blob, EVP_PKEY* signingKey, X509* signingCert);

}  // namespace tokenstore
