#include "tokenstore/key_session.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>

#include "openssl_ptr.h"
#include "store_lock.h"
#include "store_paths.h"

namespace tokenstore {

namespace {

// The PEM text goes through a buffer of our own, wiped after parsing, rather than through a
// stdio buffer that would keep a copy of the key after the file is closed.
PkeyPtr readPrivateKey(const std::string& path) {
  std::string pem;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  PkeyPtr key;
  {
    BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (bio) key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  }
  if (!pem.empty()) OPENSSL_cleanse(pem.data(), pem.size());
  return key;
}

}  // namespace

std::unique_ptr<KeySession> KeySession::open(const std::string& serial, const std::string& pin,
                                             PinResult* result, int* retriesLeft) {
  PinResult r = PinResult::NoToken;
  int left = 0;
  if (isPresent(serial)) r = verifyPin(serial, PinKind::User, pin, &left);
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
  if (!tokenInfo(serial_, &info) || !isPresent(serial_)) return KeyResult::NotPresent;
  if (info.userRetriesLeft <= 0) return KeyResult::Locked;
  PkeyPtr key;
  {
    StoreLock lock(StoreLock::kShared);
    key = readPrivateKey(dir + (ref.usage == Usage::Signing ? "/sign.key" : "/enc.key"));
  }
  if (!key) return KeyResult::NoKey;
  return use(key.get()) ? KeyResult::Ok : KeyResult::Failed;
}

}  // namespace tokenstore
