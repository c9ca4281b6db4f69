#include "test_ca.h"

#include <fcntl.h>
#include <openssl/err.h>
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

// SM2 keys sign with SM3, as the Chinese standards pair them; RSA keys with SHA-256.
const EVP_MD* digestFor(EVP_PKEY* key) {
  return EVP_PKEY_is_a(key, "SM2") ? EVP_sm3() : EVP_sha256();
}

bool readCa(const std::string& keyPath, const std::string& certPath, TestCa* ca) {
  BioPtr kb(BIO_new_file(keyPath.c_str(), "r")), cb(BIO_new_file(certPath.c_str(), "r"));
  if (kb && cb) {
    ca->key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
    ca->cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  }
  return ca->key && ca->cert;
}

// A CA of one key type: read when its files are there, else made and written.
bool loadOrMake(bool sm2, const std::string& keyPath, const std::string& certPath, TestCa* ca,
                std::string* error) {
  if (std::filesystem::exists(keyPath) && std::filesystem::exists(certPath)) {
    if (readCa(keyPath, certPath, ca)) return true;
    if (error) *error = "the test CA under " + caDir() + " cannot be read";
    return false;
  }
  // Both names begin alike, so that pages that filter by the test CA's name find every token.
  PkeyPtr k = generateKey(sm2);
  X509Ptr c =
      k ? makeCertificate(k.get(), sm2 ? "Velmora Test CA SM2" : "Velmora Test CA", nullptr, 3650)
        : nullptr;
  const bool ok = c && addExtension(c.get(), c.get(), NID_basic_constraints, "critical,CA:TRUE") &&
                  addExtension(c.get(), c.get(), NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  addExtension(c.get(), c.get(), NID_subject_key_identifier, "hash") &&
                  X509_sign(c.get(), k.get(), digestFor(k.get())) > 0 &&
                  writePrivateKey(k.get(), keyPath) && writeCertificate(c.get(), certPath);
  if (!ok) {
    if (error) *error = "cannot make the test CA under " + caDir();
    return false;
  }
  ca->key = std::move(k);
  ca->cert = std::move(c);
  return true;
}

// Whether the bundle holds exactly the two CA certificates, the RSA CA's first.
bool bundleHolds(X509* rsa, X509* sm2) {
  BioPtr bio(BIO_new_file(caCertificatePath().c_str(), "r"));
  if (!bio) return false;
  X509Ptr first(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  X509Ptr second(first ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  X509Ptr third(second ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return first && second && !third && X509_cmp(first.get(), rsa) == 0 &&
         X509_cmp(second.get(), sm2) == 0;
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

const TestCa& TestCas::issuerFor(EVP_PKEY* key) const {
  return key && EVP_PKEY_is_a(key, "SM2") ? sm2 : rsa;
}

bool loadCas(TestCas* cas, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(caDir(), ec);
  ::chmod(caDir().c_str(), 0700);
  // The RSA CA's certificate is the first of the bundle, where it always was.
  if (!loadOrMake(false, caDir() + "/ca.key", caCertificatePath(), &cas->rsa, error) ||
      !loadOrMake(true, caDir() + "/sm2ca.key", caDir() + "/sm2ca.pem", &cas->sm2, error))
    return false;
  if (bundleHolds(cas->rsa.cert.get(), cas->sm2.cert.get())) return true;
  // Written beside and renamed over: a reader never meets half a bundle.
  const std::string bundle = caCertificatePath(), building = bundle + ".new";
  bool ok = false;
  {
    BioPtr bio(BIO_new_file(building.c_str(), "w"));
    ok = bio && PEM_write_bio_X509(bio.get(), cas->rsa.cert.get()) == 1 &&
         PEM_write_bio_X509(bio.get(), cas->sm2.cert.get()) == 1 && BIO_flush(bio.get()) == 1;
  }
  std::filesystem::rename(building, bundle, ec);
  if (!ok || ec) {
    std::filesystem::remove(building, ec);
    if (error) *error = "cannot write the test CAs' certificates to " + bundle;
    return false;
  }
  return true;
}

X509Ptr issue(EVP_PKEY* key, const std::string& commonName, Usage usage, const TestCa& ca) {
  NamePtr subject(X509_NAME_new());
  if (!subject) return nullptr;
  setName(subject.get(), commonName);
  return issue(key, subject.get(), usage, ca);
}

X509Ptr issue(EVP_PKEY* key, X509_NAME* subject, Usage usage, const TestCa& ca) {
  X509Ptr cert = makeCertificate(key, "", X509_get_subject_name(ca.cert.get()), 3 * 365);
  if (!cert || X509_set_subject_name(cert.get(), subject) != 1) return nullptr;
  const char* keyUsage = usage == Usage::Signing ? "critical,digitalSignature,nonRepudiation"
                                                 : "critical,keyEncipherment,dataEncipherment";
  const bool ok = addExtension(cert.get(), ca.cert.get(), NID_basic_constraints, "CA:FALSE") &&
                  addExtension(cert.get(), ca.cert.get(), NID_key_usage, keyUsage) &&
                  addExtension(cert.get(), ca.cert.get(), NID_subject_key_identifier, "hash") &&
                  addExtension(cert.get(), ca.cert.get(), NID_authority_key_identifier, "keyid") &&
                  X509_sign(cert.get(), ca.key.get(), digestFor(ca.key.get())) > 0;
  return ok ? std::move(cert) : nullptr;
}

}  // namespace tokenstore
