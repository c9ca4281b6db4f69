#include "cert_request.h"

#include <openssl/x509.h>

#include "certificate.h"
#include "platform/base64.h"
#include "platform/openssl/ptr.h"
#include "platform/text.h"
#include "signatures.h"

namespace quenlida {

using platform::openssl::MdCtxPtr;
using platform::openssl::RequestPtr;

bool makeRequest(EVP_PKEY* key, X509_NAME* subject, std::string* der) {
  RequestPtr req(X509_REQ_new());
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!req || !ctx || X509_REQ_set_version(req.get(), 0) != 1 ||
      X509_REQ_set_subject_name(req.get(), subject) != 1 ||
      X509_REQ_set_pubkey(req.get(), key) != 1)
    return false;
  const bool sm2 = isSm2Key(key);
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  if (EVP_DigestSignInit(ctx.get(), &pctx, sm2 ? EVP_sm3() : EVP_sha256(), nullptr, key) != 1 ||
      !pctx)
    return false;
  if (sm2 && EVP_PKEY_CTX_set1_id(pctx, kSm2Identity, sizeof kSm2Identity - 1) != 1) return false;
  if (X509_REQ_sign_ctx(req.get(), ctx.get()) <= 0) return false;
  *der =
      platform::openssl::encoded([&](unsigned char** out) { return i2d_X509_REQ(req.get(), out); });
  return !der->empty();
}

std::string requestPem(const std::string& der) {
  const std::string base64 = platform::base64Encode(der);
  std::string pem = "-----BEGIN CERTIFICATE REQUEST-----\n";
  for (size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE REQUEST-----\n";
}

}  // namespace quenlida
