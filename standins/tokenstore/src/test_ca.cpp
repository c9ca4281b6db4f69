#include "test_ca.h"

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tokenstore/token_store.h"

namespace tokenstore {

namespace {

std::string caDir() { return tokensDir() + "/ca"; }

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

void setName(X509_NAME* name, const std::string& commonName) {
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Velmora Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
}

bool randomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7F;  // positive
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (!bn) return false;
  const bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

X509Ptr makeCertificate(EVP_PKEY* key, const std::string& commonName, X509_NAME* issuerName,
                        long days) {
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1 || !randomSerial(cert.get())) return nullptr;
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24L * 3600);
  setName(X509_get_subject_name(cert.get()), commonName);
  if (X509_set_issuer_name(cert.get(),
                           issuerName ? issuerName : X509_get_subject_name(cert.get())) != 1 ||
      X509_set_pubkey(cert.get(), key) != 1)
    return nullptr;
  return cert;
}

}  // namespace

PkeyPtr generateKey(bool sm2) {
  return PkeyPtr(sm2 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")
                     : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
}

bool writePrivateKey(EVP_PKEY* key, const std::string& path) {
  // Created with mode 0600 from the start: the key never sits on disk readable by others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    return false;
  }
  const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

bool writeCertificate(X509* cert, const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "w"));
  return bio && PEM_write_bio_X509(bio.get(), cert) == 1;
}

bool loadCa(PkeyPtr* key, X509Ptr* cert, std::string* error) {
  const std::string keyPath = caDir() + "/ca.key", certPath = caCertificatePath();
  if (std::filesystem::exists(keyPath) && std::filesystem::exists(certPath)) {
    BioPtr kb(BIO_new_file(keyPath.c_str(), "r")), cb(BIO_new_file(certPath.c_str(), "r"));
    if (kb && cb) {
      key->reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
      cert->reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
    }
    if (*key && *cert) return true;
    if (error) *error = "the test CA under " + caDir() + " cannot be read";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(caDir(), ec);
  ::chmod(caDir().c_str(), 0700);
  PkeyPtr k = generateKey(false);
  X509Ptr c = k ? makeCertificate(k.get(), "Velmora Test CA", nullptr, 3650) : nullptr;
  bool ok = c && addExtension(c.get(), c.get(), NID_basic_constraints, "critical,CA:TRUE") &&
            addExtension(c.get(), c.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
            addExtension(c.get(), c.get(), NID_subject_key_identifier, "hash") &&
            X509_sign(c.get(), k.get(), EVP_sha256()) > 0 && writePrivateKey(k.get(), keyPath) &&
            writeCertificate(c.get(), certPath);
  if (!ok) {
    if (error) *error = "cannot make the test CA under " + caDir();
    return false;
  }
  *key = std::move(k);
  *cert = std::move(c);
  return true;
}

X509Ptr issue(EVP_PKEY* key, const std::string& commonName, Usage usage, EVP_PKEY* caKey,
              X509* caCert) {
  NamePtr subject(X509_NAME_new());
  if (!subject) return nullptr;
  setName(subject.get(), commonName);
  return issue(key, subject.get(), usage, caKey, caCert);
}

X509Ptr issue(EVP_PKEY* key, X509_NAME* subject, Usage usage, EVP_PKEY* caKey, X509* caCert) {
  X509Ptr cert = makeCertificate(key, "", X509_get_subject_name(caCert), 3 * 365);
  if (!cert || X509_set_subject_name(cert.get(), subject) != 1) return nullptr;
  const char* keyUsage = usage == Usage::Signing ? "critical,digitalSignature,nonRepudiation"
                                                 : "critical,keyEncipherment,dataEncipherment";
  const bool ok = addExtension(cert.get(), caCert, NID_basic_constraints, "CA:FALSE") &&
                  addExtension(cert.get(), caCert, NID_key_usage, keyUsage) &&
                  addExtension(cert.get(), caCert, NID_subject_key_identifier, "hash") &&
                  addExtension(cert.get(), caCert, NID_authority_key_identifier, "keyid") &&
                  X509_sign(cert.get(), caKey, EVP_sha256()) > 0;
  return ok ? std::move(cert) : nullptr;
}

}  // namespace tokenstore
