#include "token_memory.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/adaptive_mutex.h"
#include "store_watch.h"

namespace tokenstore::memory {

namespace {
// Longer than a step of the clock that file times come from (a tick of the kernel).
constexpr int64_t kSettledAfterMs = 50;
}  // namespace

bool FileVersion::operator==(const FileVersion& other) const {
  return known == other.known && device == other.device && inode == other.inode &&
         size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

void settle(FileVersion* v) {
  if (!v->known) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowMs = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  const int64_t changedMs = int64_t(v->modified.tv_sec) * 1000 + v->modified.tv_nsec / 1000000;
  v->settled = changedMs + kSettledAfterMs < nowMs;
}

FileVersion versionOf(const std::string& path) {
  struct stat st {};
  FileVersion v;
  if (::stat(path.c_str(), &st) != 0) return v;
  v.known = true;
  v.device = st.st_dev;
  v.inode = st.st_ino;
  v.size = st.st_size;
  v.modified = st.st_mtim;
  settle(&v);
  return v;
}

namespace {

constexpr size_t kMacSize = 32;
// A token with more key pairs than this has the others parsed for each use.
constexpr size_t kMaxKeysPerToken = 32;
// The secure heap of the process: room for some hundreds of keys, as a power of two.
constexpr size_t kSecureHeapSize = size_t(1) << 20;
constexpr size_t kSecureHeapMinimum = 32;

// Whether the process has a secure heap for keys; made on first use. When another library of the
// process made it first, it is taken as it is.
bool haveSecureHeap() {
  static const bool have = [] {
    if (CRYPTO_secure_malloc_initialized()) return true;
    // 2 says the heap is there but could not be locked into memory: no key is kept in it.
    return CRYPTO_secure_malloc_init(kSecureHeapSize, kSecureHeapMinimum) == 1;
  }();
  return have;
}

// HMAC-SHA256 under a key of this process alone, drawn when first needed and wiped with the
// library. The key is set into a context once; each MAC works on a copy of it, and the copies are
// kept for the next MACs: starting a copy anew costs far less than making one.
class PinMac {
 public:
  PinMac() {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    unsigned char* key = static_cast<unsigned char*>(OPENSSL_secure_malloc(kMacSize));
    if (mac && key && RAND_priv_bytes(key, int(kMacSize)) == 1) {
      char digest[] = "SHA256";
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                             OSSL_PARAM_construct_end()};
      base_ = EVP_MAC_CTX_new(mac);
      if (base_ && EVP_MAC_init(base_, key, kMacSize, params) != 1) {
        EVP_MAC_CTX_free(base_);
        base_ = nullptr;
      }
    }
    if (key) OPENSSL_secure_clear_free(key, kMacSize);
    EVP_MAC_free(mac);
  }
  ~PinMac() {
    for (EVP_MAC_CTX* ctx : idle_) EVP_MAC_CTX_free(ctx);
    EVP_MAC_CTX_free(base_);
  }
  PinMac(const PinMac&) = delete;
  PinMac& operator=(const PinMac&) = delete;

  // The MAC of the PIN, bound to the token and to the record it was checked against.
  bool of(const std::string& tokenIni, const PinRecord& record, const std::string& pin,
          unsigned char out[kMacSize]) const {
    if (!base_) return false;
    EVP_MAC_CTX* ctx = take();
    if (!ctx) return false;
    const std::string iterations = std::to_string(record.iterations);
    bool ok = true;
    // Each part with its length, so that no two lists of parts give the same input.
    for (const std::string* part : {&tokenIni, &record.salt, &record.hash, &iterations, &pin}) {
      const uint64_t size = part->size();
      ok = ok &&
           EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(&size), sizeof size) == 1 &&
           EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(part->data()),
                          part->size()) == 1;
    }
    size_t length = 0;
    ok = ok && EVP_MAC_final(ctx, out, &length, kMacSize) == 1 && length == kMacSize;
    give(ctx, ok);
    return ok;
  }

 private:
  EVP_MAC_CTX* take() const {
    {
      std::lock_guard<platform::AdaptiveMutex> lock(mutex_);
      if (!idle_.empty()) {
        EVP_MAC_CTX* ctx = idle_.back();
        idle_.pop_back();
        return ctx;
      }
    }
    return EVP_MAC_CTX_dup(base_);
  }

  // A copy is kept started anew, holding the key's state only: nothing of the MAC it made stays
  // in memory. One whose MAC or new start failed, or one too many, is wiped and freed.
  void give(EVP_MAC_CTX* ctx, bool ok) const {
    if (ok && EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1) {
      std::lock_guard<platform::AdaptiveMutex> lock(mutex_);
      if (idle_.size() < kMaxIdleMacs) {
        idle_.push_back(ctx);
        return;
      }
    }
    EVP_MAC_CTX_free(ctx);
  }

  static constexpr size_t kMaxIdleMacs = 64;
  EVP_MAC_CTX* base_ = nullptr;
  mutable platform::AdaptiveMutex mutex_;
  mutable std::vector<EVP_MAC_CTX*> idle_;
};

const PinMac& pinMac() {
  static const PinMac mac;
  return mac;
}

// A key as parsed, and the copies of it that signers use. An RSA key serialises the signers that
// share it on its blinding's lock, so each signer borrows a copy of its own: at most one thread
// uses a copy at a time. The parsed key itself is never lent; copies are made of it (in the secure
// heap, like it) when every kept one is in use.
struct HeldKey {
  FileVersion file;
  std::shared_ptr<EVP_PKEY> parsed;
  std::vector<PkeyPtr> idle;
};

// Copies a token keeps of one key between uses, for as many signers as commonly sign at once.
constexpr size_t kMaxIdleCopies = 16;

// One token's memory, for one plug-in of it. `plugIn` never changes; the rest is under `mutex`.
struct TokenMemory {
  explicit TokenMemory(PlugIn p) : plugIn(std::move(p)) {}
  ~TokenMemory() { OPENSSL_cleanse(pinMac, sizeof pinMac); }
  TokenMemory(const TokenMemory&) = delete;
  TokenMemory& operator=(const TokenMemory&) = delete;

  const PlugIn plugIn;
  // Taken a few times by every signer of the token, for moments.
  platform::AdaptiveMutex mutex;
  std::map<std::string, HeldKey> keys;  // by key file
  bool pinHeld = false;
  unsigned char pinMac[kMacSize] = {};
};

bool samePlugIn(const PlugIn& a, const PlugIn& b) {
  return a.deviceFile == b.deviceFile && a.version == b.version;
}

// The memories of all tokens. Its lock guards the table alone: nobody holds it while a token's
// memory is used, nor while a file is looked at.
class Memories {
 public:
  // The memory of the token for this plug-in; a memory of an earlier plug-in ends. Null when there
  // is none and `make` is false.
  std::shared_ptr<TokenMemory> of(const std::string& tokenIni, const PlugIn& plugIn, bool make) {
    endUnplugged(tokenIni);
    std::lock_guard<platform::AdaptiveMutex> lock(mutex_);
    auto it = tokens_.find(tokenIni);
    if (it != tokens_.end() && samePlugIn(it->second->plugIn, plugIn)) return it->second;
    if (it != tokens_.end()) tokens_.erase(it);
    if (!make || !plugIn.version.settled) return nullptr;
    auto made = std::make_shared<TokenMemory>(plugIn);
    tokens_.emplace(tokenIni, made);
    return made;
  }

  std::shared_ptr<TokenMemory> find(const std::string& tokenIni) {
    std::lock_guard<platform::AdaptiveMutex> lock(mutex_);
    auto it = tokens_.find(tokenIni);
    return it == tokens_.end() ? nullptr : it->second;
  }

  void end(const std::string& tokenIni) {
    std::shared_ptr<TokenMemory> ended;  // freed outside the lock
    std::lock_guard<platform::AdaptiveMutex> lock(mutex_);
    auto it = tokens_.find(tokenIni);
    if (it == tokens_.end()) return;
    ended = std::move(it->second);
    tokens_.erase(it);
  }

 private:
  // Ends the memories of the other tokens whose device file is gone or new. The files are looked
  // at outside the lock, and only when the store has changed since they were looked at last.
  void endUnplugged(const std::string& except) {
    std::vector<std::pair<std::string, PlugIn>> others;
    {
      std::lock_guard<platform::AdaptiveMutex> lock(mutex_);
      for (const auto& [ini, token] : tokens_)
        if (ini != except) others.emplace_back(ini, token->plugIn);
    }
    std::vector<std::shared_ptr<TokenMemory>> ended;  // freed outside the lock
    const uint64_t generation = watch::generation();
    for (const auto& [ini, plugIn] : others) {
      if (watch::versionAt(plugIn.deviceFile, generation) == plugIn.version) continue;
      std::lock_guard<platform::AdaptiveMutex> lock(mutex_);
      auto it = tokens_.find(ini);
      if (it != tokens_.end() && samePlugIn(it->second->plugIn, plugIn)) {
        ended.push_back(std::move(it->second));
        tokens_.erase(it);
      }
    }
  }

  platform::AdaptiveMutex mutex_;
  std::map<std::string, std::shared_ptr<TokenMemory>> tokens_;
};

Memories& memories() {
  static Memories m;
  return m;
}

std::shared_ptr<EVP_PKEY> shared(PkeyPtr key) {
  return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
}

// Lends `copy` of the key in `keyFile` as it was at `file`; given back, it goes to the token's
// idle copies while the token's memory and that version of the key are still held and the
// secure heap has room, and is freed (wiped) otherwise.
std::shared_ptr<EVP_PKEY> lend(PkeyPtr copy, const std::shared_ptr<TokenMemory>& token,
                               const std::string& keyFile, const FileVersion& file) {
  std::weak_ptr<TokenMemory> owner = token;
  return std::shared_ptr<EVP_PKEY>(copy.release(), [owner, keyFile, file](EVP_PKEY* lent) {
    PkeyPtr back(lent);
    std::shared_ptr<TokenMemory> token = owner.lock();
    if (!token) return;
    std::lock_guard<platform::AdaptiveMutex> lock(token->mutex);
    auto it = token->keys.find(keyFile);
    if (it == token->keys.end() || it->second.file != file) return;
    if (it->second.idle.size() < kMaxIdleCopies && CRYPTO_secure_used() <= kSecureHeapSize / 2)
      it->second.idle.push_back(std::move(back));
  });
}

// A copy of the held key for one signer: an idle one, or one made of the parsed key. Null when
// the token holds no such version of the key.
std::shared_ptr<EVP_PKEY> borrow(const std::shared_ptr<TokenMemory>& token,
                                 const std::string& keyFile, const FileVersion& file) {
  std::shared_ptr<EVP_PKEY> parsed;
  {
    std::lock_guard<platform::AdaptiveMutex> lock(token->mutex);
    auto it = token->keys.find(keyFile);
    if (it == token->keys.end() || it->second.file != file) return nullptr;
    if (!it->second.idle.empty()) {
      PkeyPtr copy = std::move(it->second.idle.back());
      it->second.idle.pop_back();
      return lend(std::move(copy), token, keyFile, file);
    }
    parsed = it->second.parsed;
  }
  // Copied outside the token's lock; a full secure heap leaves the parsed key to be shared.
  PkeyPtr copy(EVP_PKEY_dup(parsed.get()));
  if (!copy) return parsed;
  return lend(std::move(copy), token, keyFile, file);
}

}  // namespace

std::shared_ptr<EVP_PKEY> key(const std::string& tokenIni, const PlugIn& plugIn,
                              const std::string& keyFile, const std::function<PkeyPtr()>& read) {
  // The store's count of changes tells whether the file may have changed since it was looked at
  // last: no system call while it stands.
  const FileVersion file = watch::versionAt(keyFile, watch::generation());
  if (!file.known) return nullptr;
  std::shared_ptr<TokenMemory> token =
      haveSecureHeap() ? memories().of(tokenIni, plugIn, true) : nullptr;
  if (!token) return shared(read());  // used once and freed
  if (std::shared_ptr<EVP_PKEY> copy = borrow(token, keyFile, file)) return copy;
  {
    std::lock_guard<platform::AdaptiveMutex> lock(token->mutex);
    auto it = token->keys.find(keyFile);
    if (it != token->keys.end() && it->second.file != file) token->keys.erase(it);  // made anew
  }
  // Parsed outside the token's lock: another signer of the token need not wait for it.
  std::shared_ptr<EVP_PKEY> parsed = shared(read());
  // Half the heap stays free for the keys that are parsed and used at once: a full heap would
  // make every key of the process fail to parse.
  if (!parsed || !file.settled || CRYPTO_secure_used() > kSecureHeapSize / 2) return parsed;
  {
    std::lock_guard<platform::AdaptiveMutex> lock(token->mutex);
    if (token->keys.size() < kMaxKeysPerToken || token->keys.count(keyFile)) {
      HeldKey& held = token->keys[keyFile];
      if (held.parsed && held.file == file) {
        parsed = held.parsed;  // another signer parsed it meanwhile
      } else {
        held = HeldKey{file, parsed, {}};
      }
    } else {
      return parsed;
    }
  }
  if (std::shared_ptr<EVP_PKEY> copy = borrow(token, keyFile, file)) return copy;
  return parsed;
}

bool pinAccepted(const std::string& tokenIni, const PlugIn& plugIn, const PinRecord& record,
                 const std::string& pin) {
  std::shared_ptr<TokenMemory> token = memories().of(tokenIni, plugIn, false);
  if (!token) return false;
  unsigned char given[kMacSize];
  bool accepted = false;
  if (pinMac().of(tokenIni, record, pin, given)) {
    std::lock_guard<platform::AdaptiveMutex> lock(token->mutex);
    accepted = token->pinHeld && CRYPTO_memcmp(given, token->pinMac, kMacSize) == 0;
  }
  OPENSSL_cleanse(given, sizeof given);
  return accepted;
}

void rememberPin(const std::string& tokenIni, const PlugIn& plugIn, const PinRecord& record,
                 const std::string& pin) {
  unsigned char mac[kMacSize];
  const bool made = pinMac().of(tokenIni, record, pin, mac);
  std::shared_ptr<TokenMemory> token = memories().of(tokenIni, plugIn, made);
  if (token) {
    std::lock_guard<platform::AdaptiveMutex> lock(token->mutex);
    token->pinHeld = made;
    if (made) std::memcpy(token->pinMac, mac, kMacSize);
  }
  OPENSSL_cleanse(mac, sizeof mac);
}

void forgetPin(const std::string& tokenIni) {
  std::shared_ptr<TokenMemory> token = memories().find(tokenIni);
  if (!token) return;
  std::lock_guard<platform::AdaptiveMutex> lock(token->mutex);
  token->pinHeld = false;
  OPENSSL_cleanse(token->pinMac, sizeof token->pinMac);
}

void forgetToken(const std::string& tokenIni) { memories().end(tokenIni); }

bool holdsPin(const std::string& tokenIni) {
  std::shared_ptr<TokenMemory> token = memories().find(tokenIni);
  if (!token) return false;
  std::lock_guard<platform::AdaptiveMutex> lock(token->mutex);
  return token->pinHeld;
}

size_t heldKeys(const std::string& tokenIni) {
  std::shared_ptr<TokenMemory> token = memories().find(tokenIni);
  if (!token) return 0;
  std::lock_guard<platform::AdaptiveMutex> lock(token->mutex);
  return token->keys.size();
}

}  // namespace tokenstore::memory
