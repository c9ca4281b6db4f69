#include "crypto.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "certificate.h"
#include "errors.h"
#include "platform/openssl/ptr.h"

namespace netonex {

using platform::openssl::CertStackPtr;
using platform::openssl::CipherCtxPtr;
using platform::openssl::CmsPtr;
using platform::openssl::MdCtxPtr;
using platform::openssl::PkeyCtxPtr;

namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool initDigestContext(EVP_MD_CTX* ctx, EVP_PKEY* key, bool signing) {
  const bool sm2 = isSm2Key(key);
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  const EVP_MD* md = sm2 ? EVP_sm3() : EVP_sha256();
  const int ok = signing ? EVP_DigestSignInit(ctx, &pctx, md, nullptr, key)
                         : EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key);
  if (ok != 1 || !pctx) return false;
  // The SM2 identity enters the digest first; no data has gone in yet.
  if (sm2) return EVP_PKEY_CTX_set1_id(pctx, kSm2Identity, sizeof kSm2Identity - 1) == 1;
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
}

// Encryption contexts: RSA with PKCS#1 v1.5 padding, SM2 as it is.
PkeyCtxPtr cryptContext(EVP_PKEY* key, bool encrypting) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx ||
      (encrypting ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1)
    return nullptr;
  if (!isSm2Key(key) && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return nullptr;
  return ctx;
}

class TempFile {
 public:
  explicit TempFile(const std::string& dst) : path_(dst + ".part" + std::to_string(::getpid())) {}
  ~TempFile() {
    if (!kept_) std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  bool moveTo(const std::string& dst) {
    kept_ = std::rename(path_.c_str(), dst.c_str()) == 0;
    return kept_;
  }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

bool signPkcs1(EVP_PKEY* key, const std::string& data, std::string* signature) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t length = 0;
  if (!ctx || !initDigestContext(ctx.get(), key, true) ||
      EVP_DigestSign(ctx.get(), nullptr, &length, bytes(data), data.size()) != 1)
    return false;
  std::string out(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, bytes(data),
                     data.size()) != 1)
    return false;
  out.resize(length);
  *signature = std::move(out);
  return true;
}

bool verifyPkcs1(EVP_PKEY* key, const std::string& data, const std::string& signature) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok = ctx && !signature.empty() && initDigestContext(ctx.get(), key, false) &&
                  EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(data),
                                   data.size()) == 1;
  ERR_clear_error();
  return ok;
}

bool signCms(X509* cert, EVP_PKEY* key, const std::string& data, bool detached, std::string* der) {
  const unsigned int flags = CMS_BINARY | CMS_PARTIAL | (detached ? CMS_DETACHED : 0u);
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms || !CMS_add1_signer(cms.get(), cert, key, EVP_sha256(), CMS_BINARY)) return false;
  BioPtr in(BIO_new_mem_buf(data.data(), int(data.size())));
  if (!in || CMS_final(cms.get(), in.get(), nullptr, flags) != 1) return false;
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1) return false;
  *der = bioBytes(out.get());
  return !der->empty();
}

bool publicEncrypt(EVP_PKEY* key, const std::string& plain, std::string* cipher) {
  PkeyCtxPtr ctx = cryptContext(key, true);
  size_t length = 0;
  if (!ctx || EVP_PKEY_encrypt(ctx.get(), nullptr, &length, bytes(plain), plain.size()) != 1)
    return false;
  std::string out(length, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                       bytes(plain), plain.size()) != 1) {
    ERR_clear_error();
    return false;
  }
  out.resize(length);
  *cipher = std::move(out);
  return true;
}

bool privateDecrypt(EVP_PKEY* key, const std::string& cipher, std::string* plain) {
  PkeyCtxPtr ctx = cryptContext(key, false);
  size_t length = 0;
  if (!ctx || EVP_PKEY_decrypt(ctx.get(), nullptr, &length, bytes(cipher), cipher.size()) != 1) {
    ERR_clear_error();
    return false;
  }
  std::string out(length, '\0');
  const bool ok = EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                                   bytes(cipher), cipher.size()) == 1;
  ERR_clear_error();
  if (!ok) return false;
  out.resize(length);
  *plain = std::move(out);
  return true;
}

bool sealEnvelope(X509* recipient, const std::string& data, std::string* der) {
  CertStackPtr recipients(sk_X509_new_null());
  if (!recipients || X509_up_ref(recipient) != 1) return false;
  if (!sk_X509_push(recipients.get(), recipient)) {
    X509_free(recipient);
    return false;
  }
  BioPtr in(BIO_new_mem_buf(data.data(), int(data.size())));
  CmsPtr cms(in ? CMS_encrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), CMS_BINARY) : nullptr);
  BioPtr out(BIO_new(BIO_s_mem()));
  const bool ok = cms && out && i2d_CMS_bio(out.get(), cms.get()) == 1;
  ERR_clear_error();
  if (!ok) return false;
  *der = bioBytes(out.get());
  return !der->empty();
}

bool openEnvelope(X509* recipient, EVP_PKEY* key, const std::string& der, std::string* data) {
  const unsigned char* p = bytes(der);
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, long(der.size())));
  BioPtr out(BIO_new(BIO_s_mem()));
  const bool ok = cms && out && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_enveloped &&
                  CMS_decrypt(cms.get(), key, recipient, nullptr, out.get(), CMS_BINARY) == 1;
  ERR_clear_error();
  if (!ok) return false;
  *data = bioBytes(out.get());
  return true;
}

bool sm4File(bool encrypting, const std::string& key, const std::string& iv, const std::string& src,
             const std::string& dst, int32_t* error) {
  std::ifstream in(src, std::ios::binary);
  if (!in) {
    *error = kErrReadFile;
    return false;
  }
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_sm4_cbc(), nullptr, bytes(key), bytes(iv),
                                encrypting ? 1 : 0) != 1) {
    *error = kErrCrypto;
    return false;
  }
  TempFile temp(dst);
  std::ofstream out(temp.path(), std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = kErrWriteFile;
    return false;
  }
  std::string buffer(1 << 16, '\0');
  std::string result(buffer.size() + 16, '\0');
  int written = 0;
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(result.data()), &written,
                         bytes(buffer), int(got)) != 1) {
      *error = encrypting ? kErrCrypto : kErrDecrypt;
      return false;
    }
    out.write(result.data(), written);
  }
  if (in.bad()) {
    *error = kErrReadFile;
    return false;
  }
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(result.data()), &written) !=
      1) {
    ERR_clear_error();
    *error = encrypting ? kErrCrypto : kErrDecrypt;
    return false;
  }
  out.write(result.data(), written);
  out.close();
  if (!out || !temp.moveTo(dst)) {
    *error = kErrWriteFile;
    return false;
  }
  return true;
}

bool readFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
  TempFile temp(path);
  std::ofstream out(temp.path(), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  return out && temp.moveTo(path);
}

bool randomBytes(size_t count, std::string* bytes) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(count)) != 1) return false;
  *bytes = std::move(out);
  return true;
}

}  // namespace netonex
