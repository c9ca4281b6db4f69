#pragma once
// What the token device object (Igenreq) and the CSP enrolment object (ICSPEnrollX) do with a
// token of the store, shared by both. Each step answers true, or false with the control's error
// set in `error`.
//
// The values both objects take:
//  - key-pair use (bSign, signFlag): 1 the signing key pair, 0 the encryption key pair;
//  - key type (iKeyType, the CSP's keyType): 1 RSA-2048, 2 SM2;
//  - container names: 1 to 64 letters, digits, "-", "_", ".", "{", "}" or "@", not beginning
//    with "."; containers are those of the token's first application;
//  - certificates: the Base64 of their DER, or PEM text;
//  - the encryption key that comes with an encryption certificate: a key blob (Base64), sealed
//    to the container's signing key as tokenstore/key_blob.h describes.
// Making key pairs, certificate requests and installing certificates needs the user's login
// (token_login.h); so does writing a token file, deleting a container and reading a private file.
#include <cstdint>
#include <memory>
#include <string>

#include "last_error.h"
#include "tokenstore/containers.h"
#include "tokenstore/key_session.h"
#include "tokenstore/token_store.h"

namespace quenlida::enrol {

bool usageOf(int32_t flag, tokenstore::Usage* usage, LastError* error);
bool keyTypeOf(int32_t type, tokenstore::KeyType* keyType, LastError* error);

// A plugged-in token's state; kErrTokenAbsent for an unknown or absent one.
bool presentToken(const std::string& serial, tokenstore::TokenInfo* info, LastError* error);
// A key pair of a container of the token's first application; the token must be present.
bool containerRef(const std::string& serial, const std::string& container, tokenstore::Usage usage,
                  tokenstore::KeyRef* ref, LastError* error);
// The login of a present token: kErrLoginRequired when the user PIN has not been given since the
// login last ended, kErrPinLocked when it is locked.
std::shared_ptr<const tokenstore::KeySession> requireLogin(const std::string& serial,
                                                           LastError* error);

// Checks the user PIN and logs the token in. kErrPinWrong with the tries left, kErrPinLocked.
bool verifyUserPin(const std::string& serial, const std::string& pin, LastError* error);

// The login is checked by each of these.
bool generateKeyPair(const tokenstore::KeyRef& ref, tokenstore::KeyType type, LastError* error);
// A PKCS#10 request (DER) for the key pair, with the subject `dn` (dn.h).
bool makeRequest(const tokenstore::KeyRef& ref, const std::string& dn, std::string* der,
                 LastError* error);
// Puts certificates into a container: the signing certificate, the encryption certificate, and
// the encryption key pair of `keyBlob`, each when not empty. Each certificate must hold the
// public key of its key pair; nothing is changed unless all fit.
bool install(const std::string& serial, const std::string& container, const std::string& signCert,
             const std::string& keyBlob, const std::string& encCert, LastError* error);

// The public key (Base64 of its DER SubjectPublicKeyInfo); no login needed.
bool publicKey(const tokenstore::KeyRef& ref, std::string* base64, LastError* error);

// The error of a store's answer about `ref`.
void storeError(tokenstore::StoreResult result, const tokenstore::KeyRef& ref, LastError* error);

}  // namespace quenlida::enrol
