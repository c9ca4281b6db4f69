#include "tokenstore/key_session.h"

#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/pem.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/openssl/ptr.h"
#include "store_lock.h"
#include "store_paths.h"
#include "token_memory.h"

namespace tokenstore {

using platform::openssl::BioPtr;
using platform::openssl::DecoderCtxPtr;
using platform::openssl::PkeyPtr;

namespace {

// A decoder for the one kind of key a token holds, set up once and used for many keys. OpenSSL
// 3.0 builds a decoder by searching every decoder its providers offer, under their read locks;
// that cost more than the signature itself and made signers on several connections wait on one
// another. A decoder holds no key material between uses: each key it makes is handed over whole.
class KeyDecoder {
 public:
  explicit KeyDecoder(const char* keyType)
      : ctx_(OSSL_DECODER_CTX_new_for_pkey(&made_, "DER", "PrivateKeyInfo", keyType,
                                           EVP_PKEY_KEYPAIR, nullptr, nullptr)) {}
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  PkeyPtr decode(const unsigned char* der, size_t size) {
    made_ = nullptr;
    if (!ctx_ || OSSL_DECODER_CTX_get_num_decoders(ctx_.get()) == 0) return nullptr;
    const bool ok = OSSL_DECODER_from_data(ctx_.get(), &der, &size) == 1;
    PkeyPtr key(made_);
    made_ = nullptr;
    return ok ? std::move(key) : nullptr;
  }

 private:
  EVP_PKEY* made_ = nullptr;  // where the decoder puts the key it makes
  DecoderCtxPtr ctx_;
};

// Idle decoders per kind of key; a signer takes one for its decoding alone and gives it back.
class DecoderPool {
 public:
  explicit DecoderPool(const char* keyType) : keyType_(keyType) {}

  PkeyPtr decode(const unsigned char* der, size_t size) {
    std::unique_ptr<KeyDecoder> decoder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        decoder = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!decoder) decoder = std::make_unique<KeyDecoder>(keyType_);
    PkeyPtr key = decoder->decode(der, size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(decoder));
    return key;
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  const char* keyType_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<KeyDecoder>> idle_;
};

PkeyPtr decodeKey(const unsigned char* der, size_t size, KeyType type) {
  static DecoderPool rsa("RSA");
  static DecoderPool sm2("SM2");
  return (type == KeyType::Sm2 ? sm2 : rsa).decode(der, size);
}

}  // namespace

// The PEM text goes through buffers of our own, wiped after parsing, rather than through a
// stdio buffer that would keep a copy of the key after the file is closed.
PkeyPtr readPrivateKey(const std::string& path, KeyType type) {
  std::string pem;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  PkeyPtr key;
  {
    BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long length = 0;
    // PEM_FLAG_SECURE: the key's bytes and OpenSSL's buffers for them are wiped when freed.
    if (bio &&
        PEM_read_bio_ex(bio.get(), &name, &header, &der, &length,
                        PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) == 1 &&
        std::strcmp(name, PEM_STRING_PKCS8INF) == 0 && length > 0)
      key = decodeKey(der, size_t(length), type);
    OPENSSL_secure_free(name);
    OPENSSL_secure_free(header);
    if (der) OPENSSL_secure_clear_free(der, size_t(length > 0 ? length : 0));
  }
  if (!key) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (bio) key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  }
  if (!pem.empty()) OPENSSL_cleanse(pem.data(), pem.size());
  return key;
}

std::unique_ptr<KeySession> KeySession::open(const std::string& serial, const std::string& pin,
                                             PinResult* result, int* retriesLeft) {
  PinResult r = PinResult::NoToken;
  int left = 0;
  r = checkPin(serial, PinKind::User, pin, &left, true);
  if (result) *result = r;
  if (retriesLeft) *retriesLeft = left;
  if (r != PinResult::Ok) return nullptr;
  return std::unique_ptr<KeySession>(new KeySession(serial));
}

KeyResult KeySession::withKey(const KeyRef& ref, const std::function<bool(EVP_PKEY*)>& use) const {
  if (ref.serial != serial_) return KeyResult::NoKey;
  const std::string dir = containerDir(ref);
  if (dir.empty()) return KeyResult::NoKey;
  TokenInfo info;
  memory::PlugIn plugIn;
  if (!presentToken(serial_, &info, &plugIn)) {
    memory::forgetToken(tokenIni(serial_));
    return KeyResult::NotPresent;
  }
  if (info.userRetriesLeft <= 0) return KeyResult::Locked;
  const std::string file = dir + (ref.usage == Usage::Signing ? "/sign.key" : "/enc.key");
  // Held for this use even when the token goes meanwhile; the store's lock is not.
  const std::shared_ptr<EVP_PKEY> key = memory::key(tokenIni(serial_), plugIn, file, [&] {
    StoreLock lock(StoreLock::kShared);
    return readPrivateKey(file, containerKeyType(dir, info.keyType));
  });
  if (!key) return KeyResult::NoKey;
  return use(key.get()) ? KeyResult::Ok : KeyResult::Failed;
}

}  // namespace tokenstore
