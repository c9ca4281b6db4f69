#include "tokenstore/containers.h"

#include <openssl/ec.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/profile.h"
#include "store_lock.h"
#include "store_paths.h"
#include "test_ca.h"

namespace fs = std::filesystem;
namespace profile = platform::profile;

namespace tokenstore {

namespace {

const char* keyFile(Usage usage) { return usage == Usage::Signing ? "/sign.key" : "/enc.key"; }
const char* certFile(Usage usage) { return usage == Usage::Signing ? "/sign.pem" : "/enc.pem"; }

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

ContainerState stateOf(const std::string& dir, const std::string& name, KeyType tokenType) {
  ContainerState s;
  s.name = name;
  s.keyType = containerKeyType(dir, tokenType);
  s.signKey = exists(dir + "/sign.key");
  s.encKey = exists(dir + "/enc.key");
  s.signCert = exists(dir + "/sign.pem");
  s.encCert = exists(dir + "/enc.pem");
  return s;
}

// The DER SubjectPublicKeyInfo of a key or a certificate's key: two keys are the same when these
// are, whichever way OpenSSL typed each (an SM2 key may come as EC on the SM2 curve).
std::string spki(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  std::string out = n > 0 ? std::string(reinterpret_cast<char*>(der), size_t(n)) : std::string();
  OPENSSL_free(der);
  return out;
}
std::string spki(X509* cert) {
  unsigned char* der = nullptr;
  const int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  std::string out = n > 0 ? std::string(reinterpret_cast<char*>(der), size_t(n)) : std::string();
  OPENSSL_free(der);
  return out;
}

bool typeOf(EVP_PKEY* key, KeyType* type) {
  if (EVP_PKEY_is_a(key, "SM2")) {
    *type = KeyType::Sm2;
    return true;
  }
  if (EVP_PKEY_is_a(key, "EC")) {
    char curve[64] = {0};
    size_t len = 0;
    if (EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &len) == 1 &&
        std::string(curve) == "SM2") {
      *type = KeyType::Sm2;
      return true;
    }
    return false;
  }
  if (EVP_PKEY_is_a(key, "RSA") && EVP_PKEY_get_bits(key) >= 2048) {
    *type = KeyType::Rsa2048;
    return true;
  }
  return false;
}

X509Ptr parseCertificate(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
  return cert;
}

// A file of the container replaced whole: written under a hidden name, then renamed.
template <class Write>
bool replaceFile(const std::string& dir, const char* file, Write write) {
  const std::string tmp = dir + "/." + std::string(file + 1) + ".tmp";
  if (!write(tmp) || std::rename(tmp.c_str(), (dir + file).c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool removeFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return !ec;
}

bool setContainerType(const std::string& dir, KeyType type) {
  return profile::writeString(dir + "/container.ini", "container", "keyType", keyTypeName(type));
}

// What every operation checks first: the names and the token's presence.
StoreResult reach(const KeyRef& ref, std::string* dir, TokenInfo* token) {
  *dir = containerDir(ref);
  if (dir->empty()) return StoreResult::BadName;
  if (!presentToken(ref.serial, token)) return StoreResult::NoToken;
  std::error_code ec;
  if (!fs::is_directory(tokenDir(ref.serial) + "/applications/" + ref.application, ec))
    return StoreResult::BadName;
  return StoreResult::Ok;
}

}  // namespace

std::string defaultApplication(const std::string& serial) {
  if (!isStoreName(serial)) return std::string();
  StoreLock lock(StoreLock::kShared);
  const std::vector<std::string> apps = subfolders(tokenDir(serial) + "/applications");
  return apps.empty() ? std::string() : apps.front();
}

StoreResult listContainers(const std::string& serial, const std::string& application,
                           std::vector<ContainerState>* containers) {
  if (!isStoreName(serial) || !isStoreName(application)) return StoreResult::BadName;
  TokenInfo token;
  if (!tokenInfo(serial, &token)) return StoreResult::NoToken;
  StoreLock lock(StoreLock::kShared);
  const std::string base = tokenDir(serial) + "/applications/" + application + "/containers";
  containers->clear();
  for (const std::string& name : subfolders(base))
    if (isContainerName(name))
      containers->push_back(stateOf(base + "/" + name, name, token.keyType));
  return StoreResult::Ok;
}

StoreResult containerState(const KeyRef& ref, ContainerState* state) {
  std::string dir;
  TokenInfo token;
  if (StoreResult r = reach(ref, &dir, &token); r != StoreResult::Ok) return r;
  StoreLock lock(StoreLock::kShared);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return StoreResult::NoContainer;
  *state = stateOf(dir, ref.container, token.keyType);
  return StoreResult::Ok;
}

StoreResult generateKeyPair(const KeyRef& ref, KeyType type) {
  std::string dir;
  TokenInfo token;
  if (StoreResult r = reach(ref, &dir, &token); r != StoreResult::Ok) return r;
  // Made before the lock is taken: an RSA key takes a while, and others may use the store.
  PkeyPtr key = generateKey(type == KeyType::Sm2);
  if (!key) return StoreResult::Failed;
  StoreLock lock;
  if (!lock.held()) return StoreResult::Failed;
  std::error_code ec;
  const bool made = !fs::is_directory(dir, ec);
  if (!made) {
    const Usage other = ref.usage == Usage::Signing ? Usage::Encryption : Usage::Signing;
    if (exists(dir + keyFile(other)) && containerKeyType(dir, token.keyType) != type)
      return StoreResult::KeyTypeMismatch;
  } else {
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
  }
  const bool ok =
      !ec &&
      replaceFile(dir, keyFile(ref.usage),
                  [&](const std::string& tmp) { return writePrivateKey(key.get(), tmp); }) &&
      // The certificate of the replaced key pair does not fit the new one.
      removeFile(dir + certFile(ref.usage)) && setContainerType(dir, type);
  if (!ok && made) fs::remove_all(dir, ec);
  return ok ? StoreResult::Ok : StoreResult::Failed;
}

StoreResult publicKeyDer(const KeyRef& ref, std::string* der) {
  std::string dir;
  TokenInfo token;
  if (StoreResult r = reach(ref, &dir, &token); r != StoreResult::Ok) return r;
  StoreLock lock(StoreLock::kShared);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return StoreResult::NoContainer;
  if (!exists(dir + keyFile(ref.usage))) return StoreResult::NoKey;
  PkeyPtr key = readPrivateKey(dir + keyFile(ref.usage), containerKeyType(dir, token.keyType));
  if (!key) return StoreResult::Failed;
  *der = spki(key.get());
  return der->empty() ? StoreResult::Failed : StoreResult::Ok;
}

StoreResult install(const std::string& serial, const std::string& application,
                    const std::string& container, const Installation& what, Usage* failedUse) {
  std::string dir;
  TokenInfo token;
  if (StoreResult r = reach({serial, application, container}, &dir, &token); r != StoreResult::Ok)
    return r;
  X509Ptr signCert, encCert;
  if (!what.signCertDer.empty() && !(signCert = parseCertificate(what.signCertDer)))
    return StoreResult::BadCertificate;
  if (!what.encCertDer.empty() && !(encCert = parseCertificate(what.encCertDer)))
    return StoreResult::BadCertificate;

  StoreLock lock;
  if (!lock.held()) return StoreResult::Failed;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return StoreResult::NoContainer;
  const KeyType containerType = containerKeyType(dir, token.keyType);
  const bool hasSignKey = exists(dir + "/sign.key");
  KeyType type = containerType;
  auto failing = [&](Usage usage, StoreResult r) {
    if (failedUse) *failedUse = usage;
    return r;
  };
  if (what.encKey) {
    if (!typeOf(what.encKey, &type) || (hasSignKey && type != containerType))
      return failing(Usage::Encryption, StoreResult::KeyTypeMismatch);
  }
  // Each certificate against the public key of its key pair.
  auto fits = [&](X509* cert, Usage usage, EVP_PKEY* given) {
    if (given) return spki(cert) == spki(given) ? StoreResult::Ok : StoreResult::KeyMismatch;
    if (!exists(dir + keyFile(usage))) return StoreResult::NoKey;
    PkeyPtr key = readPrivateKey(dir + keyFile(usage), containerType);
    if (!key) return StoreResult::Failed;
    return spki(cert) == spki(key.get()) ? StoreResult::Ok : StoreResult::KeyMismatch;
  };
  if (signCert)
    if (StoreResult r = fits(signCert.get(), Usage::Signing, nullptr); r != StoreResult::Ok)
      return failing(Usage::Signing, r);
  if (encCert)
    if (StoreResult r = fits(encCert.get(), Usage::Encryption, what.encKey); r != StoreResult::Ok)
      return failing(Usage::Encryption, r);

  bool ok = true;
  if (what.encKey) {
    ok = replaceFile(dir, "/enc.key",
                     [&](const std::string& tmp) { return writePrivateKey(what.encKey, tmp); }) &&
         setContainerType(dir, type);
    // A new key pair without its certificate leaves none: the old one belongs to the old key.
    if (ok && !encCert) ok = removeFile(dir + "/enc.pem");
  }
  for (auto [cert, file] :
       {std::pair{signCert.get(), "/sign.pem"}, std::pair{encCert.get(), "/enc.pem"}}) {
    if (ok && cert)
      ok = replaceFile(dir, file,
                       [&, c = cert](const std::string& tmp) { return writeCertificate(c, tmp); });
  }
  return ok ? StoreResult::Ok : StoreResult::Failed;
}

StoreResult deleteContainer(const KeyRef& ref) {
  std::string dir;
  TokenInfo token;
  if (StoreResult r = reach(ref, &dir, &token); r != StoreResult::Ok) return r;
  StoreLock lock;
  if (!lock.held()) return StoreResult::Failed;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return StoreResult::NoContainer;
  fs::remove_all(dir, ec);
  return ec ? StoreResult::Failed : StoreResult::Ok;
}

}  // namespace tokenstore
