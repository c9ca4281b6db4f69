#include "digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "errors.h"
#include "platform/ascii.h"
#include "platform/openssl/ptr.h"

namespace quenlida {

namespace {

using platform::openssl::MdCtxPtr;

bool finish(EVP_MD_CTX* ctx, std::string* digest) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, out, &length) != 1) return false;
  digest->assign(reinterpret_cast<char*>(out), length);
  return true;
}

}  // namespace

const EVP_MD* digestByName(const std::string& name) {
  const std::string n = platform::toUpperAscii(name);
  if (n.empty() || n == "SM3") return EVP_sm3();
  if (n == "SHA1" || n == "SHA-1") return EVP_sha1();
  if (n == "SHA256" || n == "SHA-256") return EVP_sha256();
  if (n == "MD5") return EVP_md5();
  return nullptr;
}

bool digestBytes(const EVP_MD* md, const std::string& data, std::string* digest) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1 && finish(ctx.get(), digest);
}

bool digestFile(const EVP_MD* md, const std::string& nativePath, std::string* digest,
                int32_t* error) {
  std::ifstream in(nativePath, std::ios::binary);
  if (!in) {
    *error = kErrReadFile;
    return false;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    *error = kErrCrypto;
    return false;
  }
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), std::streamsize(buffer.size()));
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(in.gcount())) != 1) {
      *error = kErrCrypto;
      return false;
    }
  }
  if (in.bad()) {
    *error = kErrReadFile;
    return false;
  }
  if (!finish(ctx.get(), digest)) {
    *error = kErrCrypto;
    return false;
  }
  return true;
}

}  // namespace quenlida
