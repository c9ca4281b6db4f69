#pragma once
// The core of a PKCS#7 verifier: reading CMS signed data and verifying it against the roots a
// signer may chain to.
#include <string>

#include "platform/openssl/ptr.h"

namespace controlkit {

// The machine's test CAs (the RSA and the SM2 CA, both in one file), which issue every token's
// certificates, and what the system trusts; any purpose of the signer's certificate will do.
platform::openssl::StorePtr trustStore();

// CMS signed data from its DER; null for anything else (OpenSSL's errors are cleared).
platform::openssl::CmsPtr readSignedData(const std::string& der);

enum class Verdict { kValid, kNotPrepared, kUntrustedSigner, kMismatch };

// Verifies `cms`; a detached signature is verified over `detached`. The signed content (of an
// attached signature, what it holds) goes to `content` when the signature is valid.
Verdict verifySignedData(CMS_ContentInfo* cms, const std::string& detached, std::string* content);

}  // namespace controlkit
