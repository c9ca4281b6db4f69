#pragma once
// The PKCS#10 certificate requests that the control makes: version 1, the subject given, the
// key pair's public key and no attributes, signed with that key pair's private key (RSA PKCS#1
// v1.5 with SHA-256; SM2 with SM3 and the signer identity "1234567812345678", which the
// request's verifier must use too: `openssl req -verify -vfyopt distid:1234567812345678`).
//
// Two forms are given of a request: the Base64 of its DER in one line (ExportPKCS10, the CSP
// object's Request) and the PEM text with its BEGIN/END CERTIFICATE REQUEST lines and lines of 64
// characters (ExportCFCAPKCS10).
#include <openssl/types.h>

#include <string>

namespace quenlida {

bool makeRequest(EVP_PKEY* key, X509_NAME* subject, std::string* der);
std::string requestPem(const std::string& der);

}  // namespace quenlida
