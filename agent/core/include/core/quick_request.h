#pragma once
// Which complete requests an event loop serves itself even while its other connections wait:
// those that need no control call that may take long, no dialog, no file and no token, and whose
// answer is small enough to go into the connection's send buffer at once (a peer that does not
// read its answer then cannot hold the loop). Every other request goes to a worker.
#include <cstddef>
#include <string>

#include "core/msg_part.h"

namespace quick {

// Above this a request is never served in place, whatever it asks.
constexpr std::size_t kMaxBytes = 4096;

// A POST (or preflight) request whose text is `request`.
bool IsQuickPost(const std::string& request);
// A GET part that only goes into the part store: a part before the last of its message.
bool IsQuickGetPart(const CMsgPart& part);

}  // namespace quick
