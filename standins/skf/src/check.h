#pragma once
// The checks every call on an open handle makes, in order: the handle itself, a failure injected
// for the call, the token still plugged in. SAR_OK when the call may go on.
#include "journal.h"
#include "objects.h"
#include "tokenstore/token_store.h"

namespace skfstandin {

inline ULONG checkHandle(Call& call, const void* handle, Kind kind, Object** object) {
  *object = findObject(handle, kind);
  if (!*object) return SAR_INVALIDHANDLEERR;
  call.device((*object)->serial);
  if (ULONG injected = call.injected()) return injected;
  return tokenstore::isPresent((*object)->serial) ? SAR_OK : SAR_DEVICE_REMOVED;
}

// The checks of a call that lets go of something: the handle and an injected failure only, so
// that a token pulled out leaks nothing.
inline ULONG checkRelease(Call& call, const void* handle, Kind kind, Object** object) {
  *object = findObject(handle, kind);
  if (!*object) return SAR_INVALIDHANDLEERR;
  call.device((*object)->serial);
  return call.injected();
}

}  // namespace skfstandin
