#pragma once
// The rule for a PIN that comes from a request rather than from the user: it is never tried when
// the token has one try left, so that a page cannot lock the user's token with wrong PINs; the
// last try belongs to the user, through the control's PIN dialog. Only the adapters' sources
// include this.
#include <mutex>
#include <string>

namespace quenlida_com {
class ICertObjectX;
}  // namespace quenlida_com

namespace controls {

// Held from learning the tries left until the PIN has been tried, so that requests running at
// once cannot each find two tries and together spend the last.
std::mutex& RequestPinMutex();

// The user-PIN tries left on the token that holds the certificate's key, as the control's device
// object tells them; -1 when it cannot tell.
int UserPinTriesLeft(const char* fn, quenlida_com::ICertObjectX* cert);

// The answer when the PIN is kept back: the tries left (1) as the code, as a refused PIN is
// answered, and a text that says why.
int KeepLastTryForTheUser(const char* fn, std::string* errText);

}  // namespace controls
