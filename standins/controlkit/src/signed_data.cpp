/*
 * Reads DER-encoded CMS signed data and checks its signatures. The parsed structure from
 * readSignedData goes into verifySignedData, which builds a fresh trust store for each call and
 * sorts a failure into an untrusted signer or a mismatch.
 */
#include "controlkit/signed_data.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <filesystem>

#include "tokenstore/token_store.h"

namespace controlkit {

using platform::openssl::bioBytes;
using platform::openssl::BioPtr;
using platform::openssl::CmsPtr;
using platform::openssl::StorePtr;

StorePtr trustStore() {
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  const std::string ca = tokenstore::caCertificatePath();
  std::error_code ec;
  // The CA file is optional: without it, trust rests on OpenSSL's default paths alone.
  if (std::filesystem::exists(ca, ec)) X509_STORE_load_file(store.get(), ca.c_str());
  X509_STORE_set_default_paths(store.get());
  // A signing certificate need not carry the e-mail purpose that S/MIME checks by default.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

CmsPtr readSignedData(const std::string& der) {
  // d2i_CMS_ContentInfo moves the pointer it is given, so it gets a copy.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CmsPtr cms(der.empty() ? nullptr : d2i_CMS_ContentInfo(nullptr, &p, long(der.size())));
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    ERR_clear_error();
    return nullptr;
  }
  return cms;
}

Verdict verifySignedData(CMS_ContentInfo* cms, const std::string& detached, std::string* content) {
  const bool isDetached = CMS_is_detached(cms) == 1;
  StorePtr store = trustStore();
  BioPtr in(isDetached ? BIO_new_mem_buf(detached.data(), int(detached.size())) : nullptr);
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!store || !out || (isDetached && !in)) return Verdict::kNotPrepared;
  // Old errors are dropped first, so that the code read after a failure comes from this
  // verification.
  ERR_clear_error();
  // CMS_BINARY takes the content byte for byte, without turning line ends into CRLF.
  if (CMS_verify(cms, nullptr, store.get(), in.get(), out.get(), CMS_BINARY) != 1) {
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return ERR_GET_LIB(e) == ERR_LIB_CMS && ERR_GET_REASON(e) == CMS_R_CERTIFICATE_VERIFY_ERROR
               ? Verdict::kUntrustedSigner
               : Verdict::kMismatch;
  }
  *content = bioBytes(out.get());
  return Verdict::kValid;
}

}  // namespace controlkit
