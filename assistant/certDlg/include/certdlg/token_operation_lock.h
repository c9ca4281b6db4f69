#pragma once
// Every module call that reaches a token (the certificate list, the PIN change) holds this one
// lock for its whole run: two calls would otherwise talk to one device at once, and one call could
// unload a token library under the other.
#include <mutex>

namespace token_operation {

std::mutex& Mutex();

}  // namespace token_operation
