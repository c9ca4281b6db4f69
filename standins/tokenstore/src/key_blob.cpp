#include "tokenstore/key_blob.h"

#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <vector>

#include "platform/openssl/ptr.h"

namespace tokenstore {

namespace {

using platform::openssl::BioPtr;
using platform::openssl::CipherCtxPtr;
using platform::openssl::CmsPtr;
using platform::openssl::Pkcs8Ptr;
using platform::openssl::PkeyCtxPtr;

constexpr long kSealedKeyVersion = 1;
constexpr size_t kSm4Size = 16;

// Key material in memory of our own, wiped when it goes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(size_t size) : bytes_(size) {}
  ~Secret() { wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  void wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  void assign(const unsigned char* data, size_t size) {
    wipe();
    bytes_.assign(data, data + size);
  }
  void resize(size_t size) { bytes_.resize(size); }
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

bool isSm2(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "SM2")) return true;
  char curve[64] = {0};
  size_t len = 0;
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &len) == 1 &&
         std::string(curve) == "SM2";
}

bool pkcs8Of(EVP_PKEY* key, Secret* der) {
  Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
  if (!info) return false;
  unsigned char* out = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
  if (n <= 0) return false;
  der->assign(out, size_t(n));
  OPENSSL_clear_free(out, size_t(n));
  return true;
}

KeyPtr keyOfPkcs8(const Secret& der) {
  const unsigned char* p = der.data();
  Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(der.size())));
  return info ? KeyPtr(EVP_PKCS82PKEY(info.get())) : nullptr;
}

bool sm4(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
         size_t size, Secret* out) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  out->resize(size + kSm4Size);
  int n = 0, last = 0;
  const bool ok =
      EVP_CipherInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx.get(), out->data(), &n, in, int(size)) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), out->data() + n, &last) == 1;
  if (!ok) return false;
  out->resize(size_t(n + last));
  return true;
}

bool pkeyCrypt(bool encrypt, EVP_PKEY* key, const unsigned char* in, size_t size, Secret* out) {
  PkeyCtxPtr owned(EVP_PKEY_CTX_new(key, nullptr));
  EVP_PKEY_CTX* ctx = owned.get();
  if (!ctx) return false;
  size_t n = 0;
  bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            (encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &n, in, size)
                     : EVP_PKEY_decrypt(ctx, nullptr, &n, in, size)) == 1;
  if (ok) {
    out->resize(n);
    ok = (encrypt ? EVP_PKEY_encrypt(ctx, out->data(), &n, in, size)
                  : EVP_PKEY_decrypt(ctx, out->data(), &n, in, size)) == 1;
    out->resize(ok ? n : 0);
  }
  return ok;
}

struct SequenceFree {
  void operator()(ASN1_SEQUENCE_ANY* s) const { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
};
using SequencePtr = std::unique_ptr<ASN1_SEQUENCE_ANY, SequenceFree>;

bool pushOctets(ASN1_SEQUENCE_ANY* seq, const unsigned char* data, size_t size) {
  ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
  ASN1_TYPE* t = ASN1_TYPE_new();
  if (!s || !t || ASN1_OCTET_STRING_set(s, data, int(size)) != 1) {
    ASN1_OCTET_STRING_free(s);
    ASN1_TYPE_free(t);
    return false;
  }
  ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, s);
  if (sk_ASN1_TYPE_push(seq, t) <= 0) {
    ASN1_TYPE_free(t);
    return false;
  }
  return true;
}

bool sealSm2(EVP_PKEY* recipient, const Secret& pkcs8, std::string* blob) {
  Secret key(kSm4Size), iv(kSm4Size), wrapped, sealed;
  if (RAND_bytes(key.data(), int(key.size())) != 1 || RAND_bytes(iv.data(), int(iv.size())) != 1 ||
      !pkeyCrypt(true, recipient, key.data(), key.size(), &wrapped) ||
      !sm4(true, key.data(), iv.data(), pkcs8.data(), pkcs8.size(), &sealed))
    return false;
  SequencePtr seq(sk_ASN1_TYPE_new_null());
  ASN1_INTEGER* version = ASN1_INTEGER_new();
  ASN1_TYPE* t = ASN1_TYPE_new();
  if (!seq || !version || !t || ASN1_INTEGER_set(version, kSealedKeyVersion) != 1) {
    ASN1_INTEGER_free(version);
    ASN1_TYPE_free(t);
    return false;
  }
  ASN1_TYPE_set(t, V_ASN1_INTEGER, version);
  if (sk_ASN1_TYPE_push(seq.get(), t) <= 0) {
    ASN1_TYPE_free(t);
    return false;
  }
  if (!pushOctets(seq.get(), wrapped.data(), wrapped.size()) ||
      !pushOctets(seq.get(), iv.data(), iv.size()) ||
      !pushOctets(seq.get(), sealed.data(), sealed.size()))
    return false;
  *blob = platform::openssl::encoded(
      [&](unsigned char** out) { return i2d_ASN1_SEQUENCE_ANY(seq.get(), out); });
  if (blob->empty()) return false;
  return true;
}

KeyPtr openSm2(const std::string& blob, EVP_PKEY* signingKey) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data());
  SequencePtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, long(blob.size())));
  if (!seq || p != reinterpret_cast<const unsigned char*>(blob.data()) + blob.size() ||
      sk_ASN1_TYPE_num(seq.get()) != 4)
    return nullptr;
  const ASN1_TYPE* version = sk_ASN1_TYPE_value(seq.get(), 0);
  const ASN1_TYPE* parts[3];
  for (int i = 0; i < 3; ++i) {
    parts[i] = sk_ASN1_TYPE_value(seq.get(), i + 1);
    if (ASN1_TYPE_get(parts[i]) != V_ASN1_OCTET_STRING) return nullptr;
  }
  if (ASN1_TYPE_get(version) != V_ASN1_INTEGER ||
      ASN1_INTEGER_get(version->value.integer) != kSealedKeyVersion)
    return nullptr;
  const ASN1_OCTET_STRING* wrapped = parts[0]->value.octet_string;
  const ASN1_OCTET_STRING* iv = parts[1]->value.octet_string;
  const ASN1_OCTET_STRING* sealed = parts[2]->value.octet_string;
  Secret key, pkcs8;
  if (ASN1_STRING_length(iv) != int(kSm4Size) ||
      !pkeyCrypt(false, signingKey, ASN1_STRING_get0_data(wrapped),
                 size_t(ASN1_STRING_length(wrapped)), &key) ||
      key.size() != kSm4Size ||
      !sm4(false, key.data(), ASN1_STRING_get0_data(iv), ASN1_STRING_get0_data(sealed),
           size_t(ASN1_STRING_length(sealed)), &pkcs8))
    return nullptr;
  return keyOfPkcs8(pkcs8);
}

bool sealRsa(X509* recipient, const Secret& pkcs8, std::string* blob) {
  // The certificate itself stays the caller's.
  platform::openssl::CertRefStackPtr recipients(sk_X509_new_null());
  if (!recipients || sk_X509_push(recipients.get(), recipient) <= 0) return false;
  BioPtr in(BIO_new_mem_buf(pkcs8.data(), int(pkcs8.size())));
  CmsPtr cms(in ? CMS_encrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), CMS_BINARY) : nullptr);
  if (!cms) return false;
  *blob = platform::openssl::encoded(
      [&](unsigned char** out) { return i2d_CMS_ContentInfo(cms.get(), out); });
  if (blob->empty()) return false;
  return true;
}

KeyPtr openRsa(const std::string& blob, EVP_PKEY* signingKey, X509* signingCert) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(blob.data());
  CmsPtr owned(d2i_CMS_ContentInfo(nullptr, &p, long(blob.size())));
  CMS_ContentInfo* cms = owned.get();
  if (!cms) return nullptr;
  BioPtr out(BIO_new(BIO_s_secmem()));
  const bool enveloped =
      out && CMS_get0_type(cms) && OBJ_obj2nid(CMS_get0_type(cms)) == NID_pkcs7_enveloped;
  // A blob addressed to an earlier certificate of the same key names another recipient: then
  // the key alone is tried on every recipient.
  const bool ok = enveloped &&
                  (CMS_decrypt(cms, signingKey, signingCert, nullptr, out.get(), CMS_BINARY) == 1 ||
                   (signingCert && BIO_reset(out.get()) >= 0 &&
                    CMS_decrypt(cms, signingKey, nullptr, nullptr, out.get(), CMS_BINARY) == 1));
  if (!ok) return nullptr;
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  Secret pkcs8;
  if (size <= 0) return nullptr;
  pkcs8.assign(reinterpret_cast<unsigned char*>(data), size_t(size));
  return keyOfPkcs8(pkcs8);
}

}  // namespace

bool sealKeyBlob(X509* signingCert, EVP_PKEY* key, std::string* blob) {
  EVP_PKEY* recipient = signingCert ? X509_get0_pubkey(signingCert) : nullptr;
  if (!recipient || isSm2(recipient) != isSm2(key)) return false;
  Secret pkcs8;
  if (!pkcs8Of(key, &pkcs8)) return false;
  return isSm2(recipient) ? sealSm2(recipient, pkcs8, blob) : sealRsa(signingCert, pkcs8, blob);
}

KeyPtr openKeyBlob(const std::string& blob, EVP_PKEY* signingKey, X509* signingCert) {
  if (!signingKey || blob.empty()) return nullptr;
  const bool sm2 = isSm2(signingKey);
  KeyPtr key = sm2 ? openSm2(blob, signingKey) : openRsa(blob, signingKey, signingCert);
  // The encryption key pair is of the signing key's kind.
  if (!key || isSm2(key.get()) != sm2 || (!sm2 && !EVP_PKEY_is_a(key.get(), "RSA"))) return nullptr;
  return key;
}

}  // namespace tokenstore
