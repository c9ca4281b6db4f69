// The digests DEVINFO names: SM3 (with the SM2 signer's Z value folded in first when the signer's
// key and ID are given, as an SM2 signature is made over), SHA-1 and SHA-256.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "check.h"
#include "exports.h"
#include "tokens.h"
#include "vendor.h"

using namespace skfstandin;
using platform::openssl::BignumPtr;

namespace {

// The longest ID whose length in bits fits the two bytes of ENTL.
constexpr ULONG kMaxSignerId = 0xFFFF / 8;

struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA), of GB/T 32918.2.
bool signerZ(const ECCPUBLICKEYBLOB& key, const BYTE* id, ULONG idLength, std::string* z) {
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_sm2));
  BignumPtr p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
  if (!group || !p || !a || !b || !x || !y ||
      EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), nullptr) != 1 ||
      EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), x.get(),
                                      y.get(), nullptr) != 1)
    return false;
  const ULONG bits = idLength * 8;
  std::string input{char(bits >> 8), char(bits & 0xFF)};
  input.append(reinterpret_cast<const char*>(id), idLength);
  for (const BIGNUM* n : {a.get(), b.get(), x.get(), y.get()}) {
    unsigned char field[32];
    if (BN_bn2binpad(n, field, sizeof field) != int(sizeof field)) return false;
    input.append(reinterpret_cast<const char*>(field), sizeof field);
  }
  // The key's coordinates are right-aligned in their 64-byte fields.
  input.append(reinterpret_cast<const char*>(key.XCoordinate) + 32, 32);
  input.append(reinterpret_cast<const char*>(key.YCoordinate) + 32, 32);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sm3(), nullptr) != 1)
    return false;
  z->assign(reinterpret_cast<const char*>(digest), length);
  return true;
}

// Hands the digest of what was fed in over and ends the object's digest; a length query or a
// short buffer leaves it as it is.
ULONG finish(Call& call, Object* object, const BYTE* data, ULONG length, BYTE* out,
             ULONG* outLength) {
  if (!object->digest) return SAR_NOTINITIALIZEERR;
  if (!outLength || (!data && length > 0)) return SAR_INVALIDPARAMERR;
  const ULONG size = ULONG(EVP_MD_CTX_get_size(object->digest.get()));
  if (!out || *outLength < size) {
    const ULONG rv = out ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    *outLength = size;
    return rv;
  }
  unsigned written = 0;
  if ((length > 0 && EVP_DigestUpdate(object->digest.get(), data, length) != 1) ||
      EVP_DigestFinal_ex(object->digest.get(), out, &written) != 1) {
    object->digest.reset();
    return SAR_HASHERR;
  }
  object->digest.reset();
  *outLength = written;
  call.out("*pulHashLen", written);
  return SAR_OK;
}

}  // namespace

extern "C" ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                       BYTE* pucID, ULONG ulIDLen, HANDLE* phHash) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_DigestInit");
  call.handle("hDev", hDev)
      .number("ulAlgID", ulAlgID)
      .pointer("pPubKey", pPubKey)
      .number("ulIDLen", ulIDLen);
  Object* device = nullptr;
  if (ULONG rv = checkHandle(call, hDev, Kind::Device, &device)) return call.done(rv);
  if (!phHash) return call.done(SAR_INVALIDPARAMERR);
  const EVP_MD* md = ulAlgID == SGD_SM3      ? EVP_sm3()
                     : ulAlgID == SGD_SHA1   ? EVP_sha1()
                     : ulAlgID == SGD_SHA256 ? EVP_sha256()
                                             : nullptr;
  if (!md) return call.done(SAR_NOTSUPPORTYETERR);
  std::string z;
  if (ulAlgID == SGD_SM3 && pPubKey && ulIDLen > 0) {
    if (!pucID || ulIDLen > kMaxSignerId || pPubKey->BitLen != 256)
      return call.done(SAR_INVALIDPARAMERR);
    if (!signerZ(*pPubKey, pucID, ulIDLen, &z)) return call.done(SAR_HASHERR);
  }
  platform::openssl::MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      (!z.empty() && EVP_DigestUpdate(ctx.get(), z.data(), z.size()) != 1))
    return call.done(SAR_HASHERR);
  Object* hash = openObject(Kind::Digest, device->serial, hDev);
  hash->digest = std::move(ctx);
  *phHash = handleOf(hash);
  call.outText("*phHash", handleText(*phHash));
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                                   ULONG* pulHashLen) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_Digest");
  call.handle("hHash", hHash).number("ulDataLen", ulDataLen).pointer("pbHashData", pbHashData);
  Object* hash = nullptr;
  if (ULONG rv = checkHandle(call, hHash, Kind::Digest, &hash)) return call.done(rv);
  return call.done(finish(call, hash, pbData, ulDataLen, pbHashData, pulHashLen));
}

extern "C" ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_DigestUpdate");
  call.handle("hHash", hHash).number("ulDataLen", ulDataLen);
  Object* hash = nullptr;
  if (ULONG rv = checkHandle(call, hHash, Kind::Digest, &hash)) return call.done(rv);
  if (!hash->digest) return call.done(SAR_NOTINITIALIZEERR);
  if (!pbData && ulDataLen > 0) return call.done(SAR_INVALIDPARAMERR);
  if (ulDataLen > 0 && EVP_DigestUpdate(hash->digest.get(), pbData, ulDataLen) != 1)
    return call.done(SAR_HASHERR);
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_DigestFinal");
  call.handle("hHash", hHash).pointer("pHashData", pHashData);
  Object* hash = nullptr;
  if (ULONG rv = checkHandle(call, hHash, Kind::Digest, &hash)) return call.done(rv);
  return call.done(finish(call, hash, nullptr, 0, pHashData, pulHashLen));
}
