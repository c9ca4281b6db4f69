#pragma once
// What this process read of the store, kept while nothing in it changes. A signing request looks
// at token.ini, the token's device file and every folder of the certificate choice several times;
// each look was a system call or four, which cost more than the rest of the request. The
// platform's count of the tokens' changes (platform/token_news.h) tells instead: what was read
// while it stood at a value holds while it still stands there. Where it cannot be told (0),
// everything is read as before.
#include <cstdint>
#include <memory>
#include <string>

#include "token_ini.h"
#include "token_memory.h"

namespace tokenstore::watch {

// The count now: what was read under it is still true while it stays. 0: unknown, read again.
uint64_t generation();

// The file's version as at `generation` (a stat when it was not looked at since the count moved).
memory::FileVersion versionAt(const std::string& path, uint64_t generation);

// token.ini (or another INI file of the store) as at `generation`, read under the store's shared
// lock when it was not read since the count moved. Null when it cannot be read.
std::shared_ptr<const IniSnapshot> iniAt(const std::string& file, uint64_t generation);

}  // namespace tokenstore::watch
