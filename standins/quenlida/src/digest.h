#pragma once
// Message digests by the control's algorithm names: "SM3" (the default), "SHA1", "SHA256", "MD5";
// any letter case, "SHA-1" and "SHA-256" too.
#include <openssl/types.h>

#include <string>

namespace quenlida {

// Null for a name the control does not know; the empty name is SM3.
const EVP_MD* digestByName(const std::string& name);

// False when the digest cannot be computed (or, for a file, read); `error` says which.
bool digestBytes(const EVP_MD* md, const std::string& data, std::string* digest);
bool digestFile(const EVP_MD* md, const std::string& nativePath, std::string* digest,
                int32_t* error);

}  // namespace quenlida
