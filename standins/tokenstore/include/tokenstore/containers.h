#pragma once
// The key containers of a token's application as enrolment sees them: making key pairs, reading
// their public keys, putting certificates in (and the encryption key pair that a CA makes and
// sends sealed to the token), and removing containers. No private key leaves the store through
// these; one is used only through a KeySession.
//
// A container's folder holds sign.key and enc.key (PKCS#8 PEM, mode 0600), their certificates
// sign.pem and enc.pem, and container.ini, whose [container] keyType ("RSA" or "SM2") is the type
// of both its key pairs; a container without it (made by older versions) has the token's type.
// Both key pairs of a container are of one type. Whoever calls these checks that the user has
// logged in; the store checks names, presence and keys.
#include <openssl/types.h>

#include <string>
#include <vector>

#include "tokenstore/token_store.h"

namespace tokenstore {

enum class StoreResult {
  Ok,
  NoToken,          // unknown or not present
  BadName,          // a container name that the store cannot keep
  NoContainer,      // no container of that name
  NoKey,            // the container has no key pair of that use
  KeyTypeMismatch,  // the container's other key pair is of another type
  KeyMismatch,      // a certificate that does not hold its key pair's public key
  BadCertificate,   // bytes that are not one DER certificate
  Failed,           // the store could not be read or written
};

struct ContainerState {
  std::string name;
  KeyType keyType = KeyType::Rsa2048;
  bool signKey = false, encKey = false;    // key pairs present
  bool signCert = false, encCert = false;  // certificates present
};

// Container names may hold letters, digits, "-", "_", ".", "{", "}" and "@" (pages often name a
// container by a GUID in braces), 1 to 64 of them, and never begin with ".".
bool isContainerName(const std::string& name);

// The application that the device and container operations of a token address: its first (by
// name). Empty when the token is unknown or has none.
std::string defaultApplication(const std::string& serial);

// The containers of a token's application, by name, plugged in or not (the other operations
// need the token present).
StoreResult listContainers(const std::string& serial, const std::string& application,
                           std::vector<ContainerState>* containers);
StoreResult containerState(const KeyRef& ref, ContainerState* state);

// A new key pair for the use of `ref`, making the container when it is missing. It replaces the
// key pair of that use, and the certificate of the replaced key goes with it.
StoreResult generateKeyPair(const KeyRef& ref, KeyType type);

// The public key of a key pair: DER SubjectPublicKeyInfo.
StoreResult publicKeyDer(const KeyRef& ref, std::string* der);

// What enrolment puts into a container. Empty certificates and a null key leave what is there.
struct Installation {
  std::string signCertDer;
  std::string encCertDer;
  EVP_PKEY* encKey = nullptr;  // an encryption key pair made outside the token (borrowed)
};
// Each certificate must hold the public key of its key pair: the key of `encKey` when one is
// given, else the one in the container. Nothing is written unless everything fits; `failedUse`
// (may be null) tells which key pair a NoKey, KeyMismatch or KeyTypeMismatch is about.
StoreResult install(const std::string& serial, const std::string& application,
                    const std::string& container, const Installation& what,
                    Usage* failedUse = nullptr);

StoreResult deleteContainer(const KeyRef& ref);

}  // namespace tokenstore
