#pragma once
// The use of a token's private keys. A session is opened with the token's user PIN, which spends
// and restores its tries as verifyPin does. A key is lent only inside withKey, for that one call,
// and never handed out as bytes or text. The store parses each key once per plug-in of its token
// and keeps it in locked memory of the process that is wiped when the token is pulled out (or
// plugged in anew), when the key pair is made anew, and with the library; where no locked memory
// can be had, a key is parsed for each call and freed when it returns.
#include <openssl/types.h>

#include <functional>
#include <memory>
#include <string>

#include "tokenstore/token_store.h"

namespace tokenstore {

enum class KeyResult { Ok, NotPresent, Locked, NoKey, Failed };

class KeySession {
 public:
  // Null unless the PIN is accepted; `result` and `retriesLeft` as verifyPin gives them. A token
  // that is not present answers NoToken and spends no try.
  static std::unique_ptr<KeySession> open(const std::string& serial, const std::string& pin,
                                          PinResult* result, int* retriesLeft);

  const std::string& serial() const { return serial_; }

  // Runs `use` with the private key of `ref`, which must be on this session's token; Failed when
  // `use` returns false. The token must still be present and not locked (another process may
  // have used up its tries since the session was opened).
  KeyResult withKey(const KeyRef& ref, const std::function<bool(EVP_PKEY*)>& use) const;

 private:
  explicit KeySession(std::string serial) : serial_(std::move(serial)) {}
  std::string serial_;
};

}  // namespace tokenstore
