#pragma once
// Owners of OpenSSL objects: each is freed with its own free function when its owner goes.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <string>

namespace platform::openssl {

struct Free {
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(OSSL_DECODER_CTX* p) const { OSSL_DECODER_CTX_free(p); }
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_REQ* p) const { X509_REQ_free(p); }
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  // Bytes OpenSSL allocated for its caller, such as the encoding an i2d_ function writes.
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
  // The stack and every certificate on it.
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

using BignumPtr = std::unique_ptr<BIGNUM, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Free>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Free>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Free>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Free>;
using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, Free>;
using SslPtr = std::unique_ptr<SSL, Free>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Free>;
using X509Ptr = std::unique_ptr<X509, Free>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Free>;
using NamePtr = std::unique_ptr<X509_NAME, Free>;
using RequestPtr = std::unique_ptr<X509_REQ, Free>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Free>;
using StorePtr = std::unique_ptr<X509_STORE, Free>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Free>;
using BytesPtr = std::unique_ptr<unsigned char, Free>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Free>;

// A stack that only lends its certificates: the stack goes, they stay their owners'.
struct FreeStackOnly {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
using CertRefStackPtr = std::unique_ptr<STACK_OF(X509), FreeStackOnly>;

// What an i2d_ function writes, called as encode(&out); empty when it fails.
template <class Encode>
std::string encoded(Encode encode) {
  unsigned char* out = nullptr;
  const int length = encode(&out);
  const BytesPtr owned(out);
  return length > 0 ? std::string(reinterpret_cast<char*>(out), size_t(length)) : std::string();
}

// The bytes a memory BIO holds.
inline std::string bioBytes(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, size_t(size)) : std::string();
}

}  // namespace platform::openssl
