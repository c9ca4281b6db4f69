#include "signatures.h"

#include <openssl/cms.h>
#include <openssl/rsa.h>

#include <vector>

#include "certificate.h"
#include "digest.h"
#include "errors.h"
#include "platform/openssl/ptr.h"

namespace quenlida {

using platform::openssl::CmsPtr;
using platform::openssl::MdCtxPtr;
using platform::openssl::PkeyCtxPtr;

namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The signing context of a whole-data signature, with the SM2 identity set before any data goes
// in (the identity enters the digest first).
bool initDigestContext(EVP_MD_CTX* ctx, EVP_PKEY* key, const EVP_MD* md, bool signing) {
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  const int ok = signing ? EVP_DigestSignInit(ctx, &pctx, md, nullptr, key)
                         : EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key);
  if (ok != 1 || !pctx) return false;
  if (isSm2Key(key)) return EVP_PKEY_CTX_set1_id(pctx, kSm2Identity, sizeof kSm2Identity - 1) == 1;
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
}

// The context of a signature over a given digest. RSA wraps the digest in its DigestInfo; SM2
// signs the digest as it is.
PkeyCtxPtr digestContext(EVP_PKEY* key, const EVP_MD* md, bool signing) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || (signing ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1)
    return nullptr;
  if (!isSm2Key(key) && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
                         EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1))
    return nullptr;
  return ctx;
}

}  // namespace

const EVP_MD* signatureDigest(const std::string& alg, bool sm2, int32_t* error, std::string* text) {
  const EVP_MD* md = alg.empty() ? (sm2 ? EVP_sm3() : EVP_sha256()) : digestByName(alg);
  // SM3 goes with SM2 alone: OpenSSL has no PKCS#1 DigestInfo for an RSA signature over SM3.
  if (md && sm2 != (EVP_MD_get_type(md) == NID_sm3)) md = nullptr;
  if (!md) {
    *error = kErrUnsupportedAlgorithm;
    *text = "unsupported signature algorithm for " + std::string(sm2 ? "an SM2" : "an RSA") +
            " key: " + alg;
  }
  return md;
}

const EVP_MD* digestOfSize(size_t size, bool sm2) {
  if (sm2) return size == 32 ? EVP_sm3() : nullptr;
  switch (size) {
    case 16:
      return EVP_md5();
    case 20:
      return EVP_sha1();
    case 32:
      return EVP_sha256();
    default:
      return nullptr;
  }
}

bool signData(EVP_PKEY* key, const EVP_MD* md, const std::string& data, std::string* signature) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || !initDigestContext(ctx.get(), key, md, true)) return false;
  // The key knows its longest signature; asking the context for it encodes a dummy one.
  const int longest = EVP_PKEY_get_size(key);
  size_t length = longest > 0 ? size_t(longest) : 0;
  if (length == 0 && EVP_DigestSign(ctx.get(), nullptr, &length, bytes(data), data.size()) != 1)
    return false;
  std::string out(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, bytes(data),
                     data.size()) != 1)
    return false;
  out.resize(length);
  *signature = std::move(out);
  return true;
}

bool signDigest(EVP_PKEY* key, const EVP_MD* md, const std::string& digest,
                std::string* signature) {
  PkeyCtxPtr ctx = digestContext(key, md, true);
  size_t length = 0;
  if (!ctx || EVP_PKEY_sign(ctx.get(), nullptr, &length, bytes(digest), digest.size()) != 1)
    return false;
  std::string out(length, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length, bytes(digest),
                    digest.size()) != 1)
    return false;
  out.resize(length);
  *signature = std::move(out);
  return true;
}

bool verifyData(EVP_PKEY* key, const EVP_MD* md, const std::string& data,
                const std::string& signature) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return ctx && !signature.empty() && initDigestContext(ctx.get(), key, md, false) &&
         EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(data),
                          data.size()) == 1;
}

bool verifyDigest(EVP_PKEY* key, const EVP_MD* md, const std::string& digest,
                  const std::string& signature) {
  PkeyCtxPtr ctx = digestContext(key, md, false);
  return ctx && !signature.empty() &&
         EVP_PKEY_verify(ctx.get(), bytes(signature), signature.size(), bytes(digest),
                         digest.size()) == 1;
}

namespace {

// Feeds the source into a signing or verifying context.
bool feed(EVP_MD_CTX* ctx, bool signing, ByteSource& in, bool* readFailed) {
  std::vector<char> buffer(kStreamBlock);
  while (true) {
    size_t got = 0;
    if (!in.read(buffer.data(), buffer.size(), &got)) {
      *readFailed = true;
      return false;
    }
    if (got == 0) return true;
    if ((signing ? EVP_DigestSignUpdate(ctx, buffer.data(), got)
                 : EVP_DigestVerifyUpdate(ctx, buffer.data(), got)) != 1)
      return false;
    if (got < buffer.size()) return true;
  }
}

}  // namespace

bool signStream(EVP_PKEY* key, const EVP_MD* md, ByteSource& in, std::string* signature,
                bool* readFailed) {
  *readFailed = false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t length = 0;
  if (!ctx || !initDigestContext(ctx.get(), key, md, true) ||
      !feed(ctx.get(), true, in, readFailed) ||
      EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1)
    return false;
  std::string out(length, '\0');
  if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1)
    return false;
  out.resize(length);
  *signature = std::move(out);
  return true;
}

bool verifyStream(EVP_PKEY* key, const EVP_MD* md, ByteSource& in, const std::string& signature,
                  bool* readFailed) {
  *readFailed = false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return ctx && !signature.empty() && initDigestContext(ctx.get(), key, md, false) &&
         feed(ctx.get(), false, in, readFailed) &&
         EVP_DigestVerifyFinal(ctx.get(), bytes(signature), signature.size()) == 1;
}

bool signCms(X509* cert, EVP_PKEY* key, const EVP_MD* md, const std::string& data, bool detached,
             std::string* der) {
  const unsigned int flags = CMS_BINARY | CMS_PARTIAL | (detached ? CMS_DETACHED : 0u);
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms || !CMS_add1_signer(cms.get(), cert, key, md, CMS_BINARY)) return false;
  BioPtr in(BIO_new_mem_buf(data.data(), int(data.size())));
  if (!in || CMS_final(cms.get(), in.get(), nullptr, flags) != 1) return false;
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1) return false;
  *der = bioBytes(out.get());
  return !der->empty();
}

}  // namespace quenlida
