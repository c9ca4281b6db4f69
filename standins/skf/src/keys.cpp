// The containers' certificates and keys: certificate and public-key export read public material
// only; signing needs the user PIN verified on the container's application.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "check.h"
#include "exports.h"
#include "platform/openssl/ptr.h"
#include "tokens.h"
#include "vendor.h"

using namespace skfstandin;
using platform::openssl::BignumPtr;
using platform::openssl::EcdsaSigPtr;
using platform::openssl::PkeyCtxPtr;
using platform::openssl::X509Ptr;

namespace {

tokenstore::KeyRef refOf(const Object* container, BOOL signing) {
  return tokenstore::KeyRef{container->serial, container->application, container->container,
                            signing ? tokenstore::Usage::Signing : tokenstore::Usage::Encryption};
}

// A big-endian number right-aligned in its field; false when it does not fit.
bool putNumber(const EVP_PKEY* key, const char* param, BYTE* field, int size) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, param, &raw) != 1) return false;
  BignumPtr n(raw);
  return BN_bn2binpad(n.get(), field, size) == size;
}

// The public key of a container's certificate in the standard's blob for its kind.
ULONG publicKeyBlob(const Object* container, BOOL signing, std::string* blob) {
  std::string der;
  if (!tokenstore::readCertificate(refOf(container, signing), &der)) return SAR_KEYNOTFOUNTERR;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
  const EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
  if (!key) return SAR_FAIL;
  if (EVP_PKEY_is_a(key, "RSA")) {
    RSAPUBLICKEYBLOB b{};
    b.AlgID = SGD_RSA;
    b.BitLen = ULONG(EVP_PKEY_get_bits(key));
    if (b.BitLen > MAX_RSA_MODULUS_LEN * 8 ||
        !putNumber(key, OSSL_PKEY_PARAM_RSA_N, b.Modulus, sizeof b.Modulus) ||
        !putNumber(key, OSSL_PKEY_PARAM_RSA_E, b.PublicExponent, sizeof b.PublicExponent))
      return SAR_FAIL;
    blob->assign(reinterpret_cast<const char*>(&b), sizeof b);
    return SAR_OK;
  }
  ECCPUBLICKEYBLOB b{};
  b.BitLen = ULONG(EVP_PKEY_get_bits(key));
  if (!putNumber(key, OSSL_PKEY_PARAM_EC_PUB_X, b.XCoordinate, sizeof b.XCoordinate) ||
      !putNumber(key, OSSL_PKEY_PARAM_EC_PUB_Y, b.YCoordinate, sizeof b.YCoordinate))
    return SAR_FAIL;
  blob->assign(reinterpret_cast<const char*>(&b), sizeof b);
  return SAR_OK;
}

ULONG keyAnswer(tokenstore::KeyResult r) {
  switch (r) {
    case tokenstore::KeyResult::Ok:
      return SAR_OK;
    case tokenstore::KeyResult::NotPresent:
      return SAR_DEVICE_REMOVED;
    case tokenstore::KeyResult::Locked:
      return SAR_PIN_LOCKED;
    case tokenstore::KeyResult::NoKey:
      return SAR_KEYNOTFOUNTERR;
    case tokenstore::KeyResult::Failed:
      break;
  }
  return SAR_FAIL;
}

// Signing needs the user PIN verified on the application the container was opened from.
const tokenstore::KeySession* userSession(const Object* container) {
  const Object* app = findObject(container->parent, Kind::Application);
  return app && app->user && app->user->serial() == container->serial ? app->user.get() : nullptr;
}

}  // namespace

extern "C" ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                              ULONG* pulCertLen) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_ExportCertificate");
  call.handle("hContainer", hContainer)
      .number("bSignFlag", ULONG(bSignFlag))
      .pointer("pbCert", pbCert);
  if (pulCertLen) call.number("*pulCertLen", *pulCertLen);
  Object* container = nullptr;
  if (ULONG rv = checkHandle(call, hContainer, Kind::Container, &container)) return call.done(rv);
  std::string der;
  if (!tokenstore::readCertificate(refOf(container, bSignFlag), &der))
    return call.done(SAR_CERTNOTFOUNTERR);
  const ULONG rv = bytesOut(der, pbCert, pulCertLen);
  if (pulCertLen) call.out("*pulCertLen", *pulCertLen);
  return call.done(rv);
}

extern "C" ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                            ULONG* pulBlobLen) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_ExportPublicKey");
  call.handle("hContainer", hContainer)
      .number("bSignFlag", ULONG(bSignFlag))
      .pointer("pbBlob", pbBlob);
  if (pulBlobLen) call.number("*pulBlobLen", *pulBlobLen);
  Object* container = nullptr;
  if (ULONG rv = checkHandle(call, hContainer, Kind::Container, &container)) return call.done(rv);
  std::string blob;
  if (ULONG rv = publicKeyBlob(container, bSignFlag, &blob)) return call.done(rv);
  const ULONG rv = bytesOut(blob, pbBlob, pulBlobLen);
  if (pulBlobLen) call.out("*pulBlobLen", *pulBlobLen);
  return call.done(rv);
}

extern "C" ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                        BYTE* pbSignature, ULONG* pulSignLen) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_RSASignData");
  call.handle("hContainer", hContainer)
      .number("ulDataLen", ulDataLen)
      .pointer("pbSignature", pbSignature);
  Object* container = nullptr;
  if (ULONG rv = checkHandle(call, hContainer, Kind::Container, &container)) return call.done(rv);
  if (!pbData || !pulSignLen) return call.done(SAR_INVALIDPARAMERR);
  tokenstore::TokenInfo token;
  if (!tokenstore::tokenInfo(container->serial, &token)) return call.done(SAR_DEVICE_REMOVED);
  if (token.keyType != tokenstore::KeyType::Rsa2048) return call.done(SAR_KEYINFOTYPEERR);
  const tokenstore::KeySession* session = userSession(container);
  if (!session) return call.done(SAR_USER_NOT_LOGGED_IN);
  ULONG rv = SAR_OK;
  std::string signature;
  const auto used = session->withKey(refOf(container, TRUE), [&](EVP_PKEY* key) {
    const size_t modulus = size_t(EVP_PKEY_get_size(key));
    // PKCS#1 v1.5 block type 1 needs eleven bytes of its own.
    if (ulDataLen == 0 || ulDataLen + 11 > modulus) {
      rv = SAR_INDATALENERR;
      return true;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t length = modulus;
    signature.resize(modulus);
    // No digest is named: the data is padded and signed as it stands (it is usually a DigestInfo).
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                      pbData, ulDataLen) != 1)
      return false;
    signature.resize(length);
    return true;
  });
  if (ULONG answer = keyAnswer(used)) return call.done(answer);
  if (rv != SAR_OK) return call.done(rv);
  rv = bytesOut(signature, pbSignature, pulSignLen);
  call.out("*pulSignLen", *pulSignLen);
  return call.done(rv);
}

extern "C" ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                        PECCSIGNATUREBLOB pSignature) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_ECCSignData");
  call.handle("hContainer", hContainer).number("ulDataLen", ulDataLen);
  Object* container = nullptr;
  if (ULONG rv = checkHandle(call, hContainer, Kind::Container, &container)) return call.done(rv);
  if (!pbData || !pSignature) return call.done(SAR_INVALIDPARAMERR);
  // The data is the digest the signature is made over (SM3, with the signer's Z folded in).
  if (ulDataLen != 32) return call.done(SAR_INDATALENERR);
  tokenstore::TokenInfo token;
  if (!tokenstore::tokenInfo(container->serial, &token)) return call.done(SAR_DEVICE_REMOVED);
  if (token.keyType != tokenstore::KeyType::Sm2) return call.done(SAR_KEYINFOTYPEERR);
  const tokenstore::KeySession* session = userSession(container);
  if (!session) return call.done(SAR_USER_NOT_LOGGED_IN);
  ECCSIGNATUREBLOB blob{};
  const auto used = session->withKey(refOf(container, TRUE), [&](EVP_PKEY* key) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    unsigned char der[128];
    size_t length = sizeof der;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), der, &length, pbData, ulDataLen) != 1)
      return false;
    const unsigned char* p = der;
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, long(length)));
    if (!sig) return false;
    // r and s right-aligned in their 64-byte fields.
    return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), blob.r + 32, 32) == 32 &&
           BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), blob.s + 32, 32) == 32;
  });
  if (ULONG answer = keyAnswer(used)) return call.done(answer);
  *pSignature = blob;
  return call.done(SAR_OK);
}
