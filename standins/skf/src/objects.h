#pragma once
// The handles the library gives out: devices, applications, containers, session keys and digests.
// A handle is an id, never an address, and no id is given out twice while the library is loaded,
// so a handle that was closed stays invalid whatever is opened after it. The ids of one copy of
// the library begin at a base of its own, so that a handle of another vendor's copy is unknown
// here too.
#include <openssl/crypto.h>

#include <memory>
#include <string>

#include "platform/openssl/ptr.h"
#include "platform/unique_fd.h"
#include "tokenstore/key_session.h"

namespace skfstandin {

enum class Kind { Device, Application, Container, SessionKey, Digest };

// What a session key is doing: nothing until an Init, then one operation until its end.
enum class CipherPhase { None, Encrypt, Decrypt };

struct SessionKey {
  SessionKey() = default;
  SessionKey(const SessionKey&) = delete;
  SessionKey& operator=(const SessionKey&) = delete;
  ~SessionKey() { OPENSSL_cleanse(key.data(), key.size()); }
  unsigned long algorithm = 0;  // SGD_SM4_ECB or SGD_SM4_CBC
  std::string key;              // 16 bytes
  CipherPhase phase = CipherPhase::None;
  bool padding = false;  // PKCS#5 on the last block
  std::string iv;        // CBC: the chaining block of the operation under way
  std::string pending;   // bytes an Update has not yet turned into whole blocks
};

struct Object {
  Kind kind;
  int id = 0;                    // the n-th object of the library, for the journal
  std::string serial;            // the token
  const void* device = nullptr;  // the connection everything but a device belongs to
  std::string application;       // applications and containers
  std::string container;         // containers
  const void* parent = nullptr;  // a container's application, whose security state it uses
  // An application's security state: a session once the user PIN was verified, and the admin.
  std::unique_ptr<tokenstore::KeySession> user;
  bool admin = false;
  // A device's: the challenge of its last SKF_GenRandom, the lock it holds, whether the host
  // has authenticated itself.
  std::string challenge;
  platform::UniqueFd lock;
  bool authenticated = false;
  // A session key's and a digest's.
  SessionKey cipher;
  platform::openssl::MdCtxPtr digest;
};

// A new object and its handle.
Object* openObject(Kind kind, std::string serial, const void* device = nullptr,
                   std::string application = std::string(), std::string container = std::string(),
                   const void* parent = nullptr);
void* handleOf(const Object* object);
// The object of a handle of that kind; null for anything else.
Object* findObject(const void* handle, Kind kind);
// Closes an object; a device takes everything opened on it along.
void closeObject(Object* object);
// How many handles are open; read at unload, so it is kept apart from the table.
unsigned long openHandles();
// The text the journal shows for a handle ("dev#1", "app#2", "con#3", "key#4", "hash#5";
// "unknown" when it is none of the open ones).
std::string handleText(const void* handle);

}  // namespace skfstandin
