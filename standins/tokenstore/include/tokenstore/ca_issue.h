#pragma once
// The test CA's answers to certificate requests, as the CA behind an enrolment page gives them.
// A request is PEM, DER or the Base64 of its DER; its signature must verify (an SM2 request's
// with the signer identity "1234567812345678"). Certificates are PEM, for the request's subject
// and key, issued by the machine's test CA of the key's type (caCertificatePath()).
#include <string>

#include "tokenstore/token_store.h"

namespace tokenstore {

bool issueForRequest(const std::string& request, Usage usage, std::string* certPem,
                     std::string* error);

// The pair of a double-certificate enrolment: a signing certificate for the request's key, and a
// new encryption key pair of that key's type with its certificate, the private key sealed to the
// signing certificate as a key blob (key_blob.h), given as Base64.
struct IssuedPair {
  std::string signCertPem, encCertPem, keyBlobBase64;
};
bool issuePairForRequest(const std::string& request, IssuedPair* pair, std::string* error);

}  // namespace tokenstore
