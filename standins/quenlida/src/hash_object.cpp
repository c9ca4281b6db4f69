#include "hash_object.h"

#include "data.h"
#include "digest.h"
#include "platform/base64.h"
#include "platform/text.h"

namespace quenlida {

using namespace platform::com;

HRESULT HashObject::HashAlg(BSTR alg) {
  error_.clear();
  alg_ = bstrToAnsi(alg);
  if (!digestByName(alg_))
    error_.set(kErrUnsupportedAlgorithm, "unsupported hash algorithm: " + alg_);
  return S_OK;
}

HRESULT HashObject::HashString(VARIANT data, BSTR* result) {
  error_.clear();
  const EVP_MD* md = digestByName(alg_);
  std::string bytes, digest;
  if (!md) {
    error_.set(kErrUnsupportedAlgorithm, "unsupported hash algorithm: " + alg_);
  } else if (!dataBytes(data, &bytes)) {
    error_.set(kErrInvalidArgument, "the data must be a text or a byte array");
  } else if (!digestBytes(md, bytes, &digest)) {
    error_.set(kErrCrypto, "the digest could not be computed");
  }
  return giveText(digest.empty() ? std::string() : platform::hexEncode(digest), result);
}

HRESULT HashObject::HashFile(BSTR path, BSTR* result) {
  error_.clear();
  const EVP_MD* md = digestByName(alg_);
  const std::string native = nativePath(path);
  std::string digest;
  int32_t code = kOk;
  if (!md) {
    error_.set(kErrUnsupportedAlgorithm, "unsupported hash algorithm: " + alg_);
  } else if (native.empty()) {
    error_.set(kErrInvalidArgument, "no file named");
  } else if (!digestFile(md, native, &digest, &code)) {
    digest.clear();
    error_.set(code, code == kErrReadFile ? "cannot read the file " + native
                                          : "the digest could not be computed");
  }
  return giveText(digest.empty() ? std::string() : platform::hexEncode(digest), result);
}

}  // namespace quenlida
