#pragma once
// Digital envelopes for one recipient certificate. An RSA recipient gets CMS enveloped data
// (RFC 5652: the content key encrypted with RSA PKCS#1 v1.5 in a KeyTransRecipientInfo, the
// content in AES-CBC, 3DES-CBC or SM4-CBC), which `openssl cms -decrypt` opens. An SM2
// recipient gets the envelopedData of the SM2 message syntax (content type
// 1.2.156.10197.6.1.4.2.3, the content key SM2-encrypted (1.2.156.10197.1.301.3, the ciphertext
// as the SEQUENCE of x, y, hash and ciphertext), the content in SM4-CBC).
//
// Two forms are written, both read by every CMS reader and by openEnvelope:
//  - Der: definite lengths throughout (what the text envelopes and EnvSealFile give);
//  - Streamed: indefinite lengths, the encrypted content in OCTET STRING pieces of 64 KiB at
//    most (what ExtSealFile gives, like `openssl cms -encrypt -stream`).
// Both pass the content through a buffer of fixed size, and opening reads either form (and
// what other CMS writers make) a piece at a time: memory use does not grow with the content.
#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "byte_stream.h"
#include "certificate.h"
#include "last_error.h"

namespace quenlida {

enum class EnvelopeForm { Der, Streamed };

// The content cipher of a new envelope by the control's name ("EnvAlg"): "AES" (AES-256),
// "AES128", "AES192", "AES256", "3DES", "SM4", any letter case, with or without "-CBC"; empty
// is AES-256 for RSA and SM4 for SM2, which takes SM4 only. Null with the error otherwise.
const EVP_CIPHER* envelopeCipher(const std::string& name, bool sm2, LastError* error);

// Seals `size` bytes of `in` for the recipient. False with the error set; what was written to
// `out` is then to be thrown away.
bool sealEnvelope(const Certificate& recipient, const EVP_CIPHER* cipher, ByteSource& in,
                  uint64_t size, EnvelopeForm form, ByteSink& out, LastError* error);

// Lends the private key of the opening certificate to `use` (asking for the PIN as signing
// does); false with the error set when the key cannot be had or `use` failed.
using KeyLender = std::function<bool(const std::function<bool(EVP_PKEY*)>& use)>;

// Opens an envelope sealed for `own`, writing the content to `out`. The structure and the
// recipient are checked before the key is asked for. False with the error set; what was
// written to `out` is then to be thrown away.
bool openEnvelope(ByteSource& in, const Certificate& own, const KeyLender& withKey, ByteSink& out,
                  LastError* error);

}  // namespace quenlida
