#pragma once
// What this process keeps of a plugged-in token between its operations, as a token module keeps
// its session objects: the private keys it has parsed, and the proof of the last user PIN it
// accepted. Both belong to one plug-in of the token (its USB device file: each plug writes a new
// one) and end with it, and with the library.
//  - Keys are kept only in OpenSSL's secure heap (locked into memory, left out of core dumps and
//    wiped when freed). Where that heap cannot be had, keys are parsed for each use and freed
//    after it, as without this memory. Each key goes with the version of its file that it was
//    read from: a key pair made anew in the container is read anew.
//  - The PIN is never kept: only an HMAC-SHA256 of it, under a key drawn at random for this
//    process, bound to the token and to the salted hash it was checked against. Comparing a PIN
//    with it takes constant time, and it lets nobody learn the PIN. It is honoured only while the
//    PIN has all its tries (a wrong PIN anywhere, in any process, ends it) and the hash it was
//    checked against is still the token's (a PIN set anew ends it); a wrong PIN in this process
//    and a new PIN set by it erase it at once.
// Each token's memory has a lock of its own, held for looking things up, never across a use of
// a key.
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "store_paths.h"

namespace tokenstore::memory {

// A version of a file: a file renamed into place has another inode, one rewritten another time or
// size. Empty (not `known`) for a file that is not there. Files take their times from a clock
// that moves in steps of some milliseconds, so a file changed again within one step may keep its
// version, and a new file may even take the inode of one just removed: a version is `settled`
// once it is older than any such step, and only a settled version tells that nothing changed.
// Whatever was read under a version that is not settled is read again at its next use.
struct FileVersion {
  bool known = false;
  bool settled = false;  // not part of the version
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileVersion& other) const;
  bool operator!=(const FileVersion& other) const { return !(*this == other); }
};
FileVersion versionOf(const std::string& path);
// Sets `settled` as it stands now.
void settle(FileVersion* v);

// A token's plug-in: its USB device file and the version of it.
struct PlugIn {
  std::string deviceFile;
  FileVersion version;
};

// A token's memory is named by its token.ini (machine root and serial) and lives while its
// plug-in does. Each call also ends the memory of other tokens whose device file is gone or new.

// The key in `keyFile`, read with `read` (under the store's lock, by the caller) unless the memory
// holds the key of this version of the file. Null when `read` gives none.
std::shared_ptr<EVP_PKEY> key(const std::string& tokenIni, const PlugIn& plugIn,
                              const std::string& keyFile, const std::function<PkeyPtr()>& read);

// The PIN record a user PIN was checked against: its salt, hash and count.
struct PinRecord {
  std::string salt, hash;
  int iterations = 0;
};
// True when `pin` is the user PIN that this process accepted last for this plug-in and `record`.
bool pinAccepted(const std::string& tokenIni, const PlugIn& plugIn, const PinRecord& record,
                 const std::string& pin);
void rememberPin(const std::string& tokenIni, const PlugIn& plugIn, const PinRecord& record,
                 const std::string& pin);
void forgetPin(const std::string& tokenIni);
// Ends all a token's memory (unplugged, removed) at once.
void forgetToken(const std::string& tokenIni);

// For tests: whether a PIN proof is held for the token, and how many keys.
bool holdsPin(const std::string& tokenIni);
size_t heldKeys(const std::string& tokenIni);

}  // namespace tokenstore::memory
