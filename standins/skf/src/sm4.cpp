#include "sm4.h"

#include <openssl/evp.h>

#include "platform/openssl/ptr.h"

namespace skfstandin {

bool sm4Blocks(bool encrypt, bool cbc, const std::string& key, std::string* iv,
               const std::string& in, std::string* out) {
  if (key.size() != 16 || in.size() % kSm4Block != 0 || (cbc && iv->size() != kSm4Block))
    return false;
  out->assign(in.size(), '\0');
  if (in.empty()) return true;
  platform::openssl::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = cbc ? reinterpret_cast<const unsigned char*>(iv->data()) : nullptr;
  int length = 0;
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr, k, v,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out->data()), &length,
                       reinterpret_cast<const unsigned char*>(in.data()), int(in.size())) != 1 ||
      size_t(length) != in.size())
    return false;
  // The next block chains on the last ciphertext block: the output's when encrypting, the
  // input's when decrypting.
  if (cbc) *iv = (encrypt ? *out : in).substr(in.size() - kSm4Block);
  return true;
}

}  // namespace skfstandin
