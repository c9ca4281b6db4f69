#include "https_chain.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/openssl/ptr.h"
#include "platform/text.h"

namespace agentsetup {

namespace {

using Pkey = platform::openssl::PkeyPtr;
using Cert = platform::openssl::X509Ptr;
using Bio = platform::openssl::BioPtr;

constexpr long kDay = 24L * 60 * 60;

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  platform::openssl::ExtensionPtr ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, const_cast<char*>(value)));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for `key`, signed by the issuer (itself when issuer is null).
Cert issue(const std::string& commonName, long days, EVP_PKEY* key, X509* issuer,
           EVP_PKEY* issuerKey, const std::vector<std::pair<int, const char*>>& extensions) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7F;  // a positive number
  platform::openssl::BignumPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!bn || X509_set_version(cert.get(), 2) != 1 ||
      !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay) ||
      X509_set_pubkey(cert.get(), key) != 1 ||
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Velmora"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                 0) != 1)
    return nullptr;
  X509* signer = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;
  for (const auto& e : extensions)
    if (!addExtension(cert.get(), signer, e.first, e.second)) return nullptr;
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

std::string pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::string();
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string keyPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::string();
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::vector<Cert> readCertificates(const std::string& text) {
  std::vector<Cert> certs;
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  while (bio) {
    Cert c(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!c) break;
    certs.push_back(std::move(c));
  }
  return certs;
}

std::string thumbprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha1(), md, &n) != 1) return std::string();
  return platform::hexEncodeUpper(std::string_view(reinterpret_cast<char*>(md), n));
}

void appendWord(std::vector<unsigned char>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// One property of a serialized store element: its id, 1, the length, the bytes.
void appendProperty(std::vector<unsigned char>* out, uint32_t id, const unsigned char* data,
                    size_t n) {
  appendWord(out, id);
  appendWord(out, 1);
  appendWord(out, static_cast<uint32_t>(n));
  out->insert(out->end(), data, data + n);
}

// The store element: SHA-1 hash (3), subject key identifier (20), the encoded certificate (32).
std::vector<unsigned char> storeBlob(X509* cert) {
  std::vector<unsigned char> blob;
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  const platform::openssl::BytesPtr der(out);
  if (n <= 0) return blob;
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int shaLen = 0;
  X509_digest(cert, EVP_sha1(), sha1, &shaLen);
  appendProperty(&blob, 3, sha1, shaLen);
  if (const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(cert))
    appendProperty(&blob, 20, ASN1_STRING_get0_data(skid),
                   static_cast<size_t>(ASN1_STRING_length(skid)));
  appendProperty(&blob, 32, der.get(), static_cast<size_t>(n));
  return blob;
}

// A binary value in regedit's layout: lines within 80 columns, continued with "\" and two blanks.
std::string hexValue(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::string out = "\"" + name + "\"=hex:";
  size_t column = out.size();
  for (size_t i = 0; i < bytes.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    const bool last = i + 1 == bytes.size();
    if (column + 3 > 78 && !last) {
      out += "\\\r\n  ";
      column = 2;
    }
    out += b;
    column += 2;
    if (!last) {
      out += ',';
      ++column;
    }
  }
  return out + "\r\n";
}

std::string stamp() {
  char host[256] = "host";
  gethostname(host, sizeof host - 1);
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y%m%d%H%M%S", std::gmtime(&now));
  return std::string(host) + " " + when;
}

}  // namespace

bool makeHttpsChain(HttpsChain* out, std::string* error) {
  Pkey rootKey(EVP_RSA_gen(2048)), caKey(EVP_RSA_gen(2048)), leafKey(EVP_RSA_gen(2048));
  if (!rootKey || !caKey || !leafKey) {
    *error = "cannot make RSA keys";
    return false;
  }
  const std::string s = stamp();
  Cert root = issue("Velmora Local Root " + s, 3650, rootKey.get(), nullptr, nullptr,
                    {{NID_basic_constraints, "critical,CA:TRUE,pathlen:1"},
                     {NID_key_usage, "critical,keyCertSign,cRLSign"},
                     {NID_subject_key_identifier, "hash"}});
  Cert ca = root ? issue("Velmora Local CA " + s, 3650, caKey.get(), root.get(), rootKey.get(),
                         {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid"}})
                 : nullptr;
  Cert leaf = ca ? issue("127.0.0.1", 825, leafKey.get(), ca.get(), caKey.get(),
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid"}})
                 : nullptr;
  if (!leaf) {
    *error = "cannot issue the HTTPS certificates";
    return false;
  }
  HttpsChain c;
  c.rootPem = pem(root.get());
  c.caPem = pem(ca.get());
  // The agent presents its leaf with the CA, so that clients that trust the root accept it.
  c.leafPem = pem(leaf.get()) + c.caPem;
  c.leafKeyPem = keyPem(leafKey.get());
  c.rootThumbprint = thumbprint(root.get());
  c.caThumbprint = thumbprint(ca.get());
  if (c.rootPem.empty() || c.caPem.empty() || c.leafKeyPem.empty() || c.rootThumbprint.empty()) {
    *error = "cannot encode the HTTPS certificates";
    return false;
  }
  *out = c;
  return true;
}

std::string certificateStoreScript(const HttpsChain& chain) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  const struct {
    const char* store;
    const std::string& pem;
    const std::string& thumbprint;
  } stores[] = {{"ROOT", chain.rootPem, chain.rootThumbprint},
                {"CA", chain.caPem, chain.caThumbprint}};
  for (const auto& s : stores) {
    std::vector<Cert> certs = readCertificates(s.pem);
    if (certs.empty()) return std::string();
    text += std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SystemCertificates\\") +
            s.store + "\\Certificates\\" + s.thumbprint + "]\r\n";
    text += hexValue("Blob", storeBlob(certs.front().get())) + "\r\n";
  }
  return text;
}

std::string thumbprintSettings(const HttpsChain& chain) {
  return "[HTTPSROOT]\r\nROOTTHUMBPRINT=" + chain.rootThumbprint +
         "\r\nCATHUMBPRINT=" + chain.caThumbprint + "\r\n";
}

bool chainVerifies(const std::string& rootPem, const std::string& caPem,
                   const std::string& leafPem) {
  std::vector<Cert> roots = readCertificates(rootPem), cas = readCertificates(caPem),
                    leaves = readCertificates(leafPem);
  if (roots.size() != 1 || cas.size() != 1 || leaves.empty()) return false;
  platform::openssl::StorePtr store(X509_STORE_new());
  platform::openssl::CertStackPtr untrusted(sk_X509_new_null());
  platform::openssl::StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !untrusted || !ctx || X509_STORE_add_cert(store.get(), roots.front().get()) != 1)
    return false;
  X509_up_ref(cas.front().get());
  sk_X509_push(untrusted.get(), cas.front().get());
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaves.front().get(), untrusted.get()) != 1)
    return false;
  return X509_verify_cert(ctx.get()) == 1;
}

}  // namespace agentsetup
