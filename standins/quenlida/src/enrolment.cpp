#include "enrolment.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "cert_request.h"
#include "certificate.h"
#include "dn.h"
#include "errors.h"
#include "platform/base64.h"
#include "platform/openssl/ptr.h"
#include "platform/text.h"
#include "token_errors.h"
#include "token_login.h"
#include "tokenstore/key_blob.h"

namespace quenlida::enrol {

using tokenstore::KeyRef;
using tokenstore::StoreResult;
using tokenstore::Usage;

namespace {

const char* useName(Usage usage) { return usage == Usage::Signing ? "signing" : "encryption"; }

// A certificate text as DER: Base64 of the DER, or PEM.
bool certificateDer(const std::string& text, const char* which, std::string* der,
                    LastError* error) {
  Certificate cert;
  if (text.find("-----BEGIN") != std::string::npos) {
    BioPtr bio(BIO_new_mem_buf(text.data(), int(text.size())));
    X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (x) cert = Certificate::fromX509(x.get());
  } else {
    cert = Certificate::fromBase64(text);
  }
  if (!cert) {
    error->set(kErrInvalidCertificate, std::string("the ") + which + " certificate cannot be read");
    return false;
  }
  *der = cert.der();
  return true;
}

std::string spkiOf(X509* cert) {
  return platform::openssl::encoded(
      [&](unsigned char** out) { return i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), out); });
}

bool keyError(tokenstore::KeyResult result, const KeyRef& ref, LastError* error) {
  switch (result) {
    case tokenstore::KeyResult::Ok:
      return true;
    case tokenstore::KeyResult::NotPresent:
      error->set(kErrTokenAbsent, "the token " + ref.serial + " is not plugged in");
      break;
    case tokenstore::KeyResult::Locked:
      error->set(kErrPinLocked, "the user PIN of token " + ref.serial + " is locked");
      break;
    case tokenstore::KeyResult::NoKey:
      error->set(kErrNoPrivateKey,
                 "the container " + ref.container + " has no " + useName(ref.usage) + " key pair");
      break;
    case tokenstore::KeyResult::Failed:
      break;  // the caller's own error
  }
  return false;
}

}  // namespace

bool usageOf(int32_t flag, Usage* usage, LastError* error) {
  if (flag != 0 && flag != 1) {
    error->set(
        kErrInvalidArgument,
        "the key-pair flag must be 1 (signing) or 0 (encryption), not " + std::to_string(flag));
    return false;
  }
  *usage = flag == 1 ? Usage::Signing : Usage::Encryption;
  return true;
}

bool keyTypeOf(int32_t type, tokenstore::KeyType* keyType, LastError* error) {
  if (type != 1 && type != 2) {
    error->set(kErrUnsupportedAlgorithm,
               "the key type must be 1 (RSA-2048) or 2 (SM2), not " + std::to_string(type));
    return false;
  }
  *keyType = type == 1 ? tokenstore::KeyType::Rsa2048 : tokenstore::KeyType::Sm2;
  return true;
}

bool presentToken(const std::string& serial, tokenstore::TokenInfo* info, LastError* error) {
  if (tokenstore::isPresent(serial) && tokenstore::tokenInfo(serial, info)) return true;
  error->set(kErrTokenAbsent, "the token " + serial + " is not plugged in");
  return false;
}

bool containerRef(const std::string& serial, const std::string& container, Usage usage, KeyRef* ref,
                  LastError* error) {
  tokenstore::TokenInfo info;
  if (!presentToken(serial, &info, error)) return false;
  if (info.applications.empty()) {
    error->set(kErrStore, "the token " + serial + " has no application");
    return false;
  }
  *ref = KeyRef{serial, info.applications.front(), container, usage};
  if (!tokenstore::isContainerName(container)) {
    error->set(kErrInvalidName, "\"" + container + "\" cannot name a container");
    return false;
  }
  return true;
}

std::shared_ptr<const tokenstore::KeySession> requireLogin(const std::string& serial,
                                                           LastError* error) {
  tokenstore::TokenInfo info;
  if (!presentToken(serial, &info, error)) return nullptr;
  if (info.userRetriesLeft <= 0) {
    error->set(kErrPinLocked, "the user PIN of token " + serial + " is locked");
    return nullptr;
  }
  auto session = login::session(serial);
  if (!session)
    error->set(kErrLoginRequired, "the user PIN of token " + serial + " must be verified first");
  return session;
}

bool verifyUserPin(const std::string& serial, const std::string& pin, LastError* error) {
  int left = 0;
  switch (login::logIn(serial, pin, &left)) {
    case tokenstore::PinResult::Ok:
      return true;
    case tokenstore::PinResult::Wrong:
      error->set(kErrPinWrong, "the user PIN is wrong, " + std::to_string(left) +
                                   (left == 1 ? " try left" : " tries left"));
      return false;
    case tokenstore::PinResult::Locked:
      error->set(kErrPinLocked, "the user PIN of token " + serial + " is locked");
      return false;
    case tokenstore::PinResult::NoToken:
      break;
  }
  error->set(kErrTokenAbsent, "the token " + serial + " is not plugged in");
  return false;
}

bool generateKeyPair(const KeyRef& ref, tokenstore::KeyType type, LastError* error) {
  if (!requireLogin(ref.serial, error)) return false;
  const StoreResult r = tokenstore::generateKeyPair(ref, type);
  storeError(r, ref, error);
  return r == StoreResult::Ok;
}

bool makeRequest(const KeyRef& ref, const std::string& dn, std::string* der, LastError* error) {
  NamePtr subject = parseDn(dn);
  if (!subject) {
    error->set(kErrInvalidDn, "the subject name \"" + dn + "\" cannot be read");
    return false;
  }
  auto session = requireLogin(ref.serial, error);
  if (!session) return false;
  const tokenstore::KeyResult r = session->withKey(
      ref, [&](EVP_PKEY* key) { return quenlida::makeRequest(key, subject.get(), der); });
  if (r == tokenstore::KeyResult::Failed)
    error->set(kErrCrypto, "the certificate request could not be made");
  if (r == tokenstore::KeyResult::NoKey) {
    // A missing container says so rather than that it lacks the key.
    tokenstore::ContainerState state;
    if (tokenstore::containerState(ref, &state) == StoreResult::NoContainer) {
      storeError(StoreResult::NoContainer, ref, error);
      return false;
    }
  }
  return keyError(r, ref, error);
}

bool install(const std::string& serial, const std::string& container, const std::string& signCert,
             const std::string& keyBlob, const std::string& encCert, LastError* error) {
  KeyRef signRef;
  if (!containerRef(serial, container, Usage::Signing, &signRef, error)) return false;
  tokenstore::Installation what;
  if (!signCert.empty() && !certificateDer(signCert, "signing", &what.signCertDer, error))
    return false;
  if (!encCert.empty() && !certificateDer(encCert, "encryption", &what.encCertDer, error))
    return false;
  if (what.signCertDer.empty() && what.encCertDer.empty() && keyBlob.empty()) {
    error->set(kErrInvalidArgument, "no certificate was given");
    return false;
  }
  auto session = requireLogin(serial, error);
  if (!session) return false;

  tokenstore::KeyPtr encKey;
  if (!keyBlob.empty()) {
    std::string blob;
    if (!platform::base64Decode(keyBlob, &blob)) {
      error->set(kErrInvalidKeyBlob, "the key blob is not Base64");
      return false;
    }
    // The blob names the signing certificate as its recipient: the one installed now, else the
    // container's own.
    Certificate recipient = Certificate::fromDer(what.signCertDer);
    std::string signingKey;
    const StoreResult r = tokenstore::publicKeyDer(signRef, &signingKey);
    if (r != StoreResult::Ok) {
      storeError(r, signRef, error);
      return false;
    }
    if (recipient && spkiOf(recipient.get()) != signingKey) {
      storeError(StoreResult::KeyMismatch, signRef, error);
      return false;
    }
    if (!recipient) {
      for (const tokenstore::StoredCertificate& c : tokenstore::presentCertificates())
        if (c.ref.serial == serial && c.ref.application == signRef.application &&
            c.ref.container == container && c.ref.usage == Usage::Signing)
          recipient = Certificate::fromDer(c.der);
    }
    const tokenstore::KeyResult k = session->withKey(signRef, [&](EVP_PKEY* key) {
      encKey = tokenstore::openKeyBlob(blob, key, recipient ? recipient.get() : nullptr);
      return encKey != nullptr;
    });
    if (k == tokenstore::KeyResult::Failed)
      error->set(kErrInvalidKeyBlob,
                 "the key blob is not an encryption key sealed to the signing key of container " +
                     container);
    if (!keyError(k, signRef, error)) return false;
    what.encKey = encKey.get();
  }
  Usage failedUse = Usage::Signing;
  const StoreResult r =
      tokenstore::install(serial, signRef.application, container, what, &failedUse);
  KeyRef failed = signRef;
  failed.usage = failedUse;
  storeError(r, failed, error);
  return r == StoreResult::Ok;
}

bool publicKey(const KeyRef& ref, std::string* base64, LastError* error) {
  std::string der;
  const StoreResult r = tokenstore::publicKeyDer(ref, &der);
  storeError(r, ref, error);
  if (r != StoreResult::Ok) return false;
  *base64 = platform::base64Encode(der);
  return true;
}

void storeError(StoreResult result, const KeyRef& ref, LastError* error) {
  switch (result) {
    case StoreResult::Ok:
      return;
    case StoreResult::NoToken:
      error->set(kErrTokenAbsent, "the token " + ref.serial + " is not plugged in");
      return;
    case StoreResult::BadName:
      error->set(kErrInvalidName, "\"" + ref.container + "\" cannot name a container");
      return;
    case StoreResult::NoContainer:
      error->set(kErrNoContainer, "the token " + ref.serial + " has no container " + ref.container);
      return;
    case StoreResult::NoKey:
      error->set(kErrNoPrivateKey,
                 "the container " + ref.container + " has no " + useName(ref.usage) + " key pair");
      return;
    case StoreResult::KeyTypeMismatch:
      error->set(kErrKeyTypeMismatch, "the key pairs of container " + ref.container +
                                          " are of another type; delete the container first");
      return;
    case StoreResult::KeyMismatch:
      error->set(kErrKeyMismatch, std::string("the ") + useName(ref.usage) +
                                      " certificate does not hold the public key of the " +
                                      useName(ref.usage) + " key pair of container " +
                                      ref.container);
      return;
    case StoreResult::BadCertificate:
      error->set(kErrInvalidCertificate, "the certificate cannot be read");
      return;
    case StoreResult::Failed:
      error->set(kErrStore, "the token " + ref.serial + " could not be read or written");
      return;
  }
}

}  // namespace quenlida::enrol
