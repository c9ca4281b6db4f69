#include "tokenstore/ca_issue.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/base64.h"
#include "platform/openssl/ptr.h"
#include "store_lock.h"
#include "test_ca.h"
#include "tokenstore/key_blob.h"

namespace tokenstore {

namespace {

const char kSm2Identity[] = "1234567812345678";

using ReqPtr = platform::openssl::RequestPtr;

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

ReqPtr parseRequest(const std::string& text) {
  if (text.find("-----BEGIN") != std::string::npos) {
    BioPtr bio(BIO_new_mem_buf(text.data(), int(text.size())));
    return ReqPtr(bio ? PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  }
  std::string der;
  if (!text.empty() && uint8_t(text[0]) == 0x30)
    der = text;
  else if (!platform::base64Decode(text, &der))
    return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ReqPtr req(d2i_X509_REQ(nullptr, &p, long(der.size())));
  if (req && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
  return req;
}

bool isSm2(EVP_PKEY* key) { return EVP_PKEY_is_a(key, "SM2"); }

// The request read and its signature checked; its key in `key` (owned by the request).
ReqPtr checkedRequest(const std::string& text, EVP_PKEY** key, std::string* error) {
  ReqPtr req = parseRequest(text);
  if (!req) {
    fail(error, "the certificate request cannot be read");
    return nullptr;
  }
  *key = X509_REQ_get0_pubkey(req.get());
  if (!*key) {
    fail(error, "the certificate request holds no public key");
    return nullptr;
  }
  if (isSm2(*key)) {
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    if (!id || ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kSm2Identity),
                                     int(sizeof kSm2Identity - 1)) != 1) {
      ASN1_OCTET_STRING_free(id);
      return nullptr;
    }
    X509_REQ_set0_distinguishing_id(req.get(), id);
  }
  if (X509_REQ_verify(req.get(), *key) != 1) {
    fail(error, "the certificate request's signature does not verify");
    return nullptr;
  }
  return req;
}

std::string pemOf(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::string();
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, size_t(size)) : std::string();
}

bool loadCasLocked(TestCas* cas, std::string* error) {
  StoreLock lock;
  if (!lock.held()) return fail(error, "the token store cannot be locked");
  return loadCas(cas, error);
}

}  // namespace

bool issueForRequest(const std::string& request, Usage usage, std::string* certPem,
                     std::string* error) {
  EVP_PKEY* key = nullptr;
  ReqPtr req = checkedRequest(request, &key, error);
  if (!req) return false;
  TestCas cas;
  if (!loadCasLocked(&cas, error)) return false;
  X509Ptr cert = issue(key, X509_REQ_get_subject_name(req.get()), usage, cas.issuerFor(key));
  *certPem = cert ? pemOf(cert.get()) : std::string();
  return certPem->empty() ? fail(error, "the test CA cannot issue the certificate") : true;
}

bool issuePairForRequest(const std::string& request, IssuedPair* pair, std::string* error) {
  EVP_PKEY* key = nullptr;
  ReqPtr req = checkedRequest(request, &key, error);
  if (!req) return false;
  TestCas cas;
  if (!loadCasLocked(&cas, error)) return false;
  X509_NAME* subject = X509_REQ_get_subject_name(req.get());
  X509Ptr signCert = issue(key, subject, Usage::Signing, cas.issuerFor(key));
  PkeyPtr encKey = generateKey(isSm2(key));
  X509Ptr encCert =
      encKey ? issue(encKey.get(), subject, Usage::Encryption, cas.issuerFor(encKey.get()))
             : nullptr;
  std::string blob;
  if (!signCert || !encCert || !sealKeyBlob(signCert.get(), encKey.get(), &blob))
    return fail(error, "the test CA cannot issue the certificates");
  pair->signCertPem = pemOf(signCert.get());
  pair->encCertPem = pemOf(encCert.get());
  pair->keyBlobBase64 = platform::base64Encode(blob);
  return true;
}

}  // namespace tokenstore
