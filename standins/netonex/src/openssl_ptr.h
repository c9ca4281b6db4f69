#pragma once
// Owners of the OpenSSL objects the control uses.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace netonex {

struct OpensslFree {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using BioPtr = std::unique_ptr<BIO, OpensslFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpensslFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpensslFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpensslFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpensslFree>;
using X509Ptr = std::unique_ptr<X509, OpensslFree>;
using StorePtr = std::unique_ptr<X509_STORE, OpensslFree>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), OpensslFree>;

// The bytes a memory BIO holds.
inline std::string bioBytes(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, size_t(size)) : std::string();
}

}  // namespace netonex
