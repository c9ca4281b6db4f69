#pragma once
// The rule for a PIN that comes from a request rather than from the user's own typing into the
// PIN dialog: it is never tried when the token has one try left, since any web page can call the
// agent and would otherwise lock the user's token with a few wrong PINs. The operation answers
// kErrPinLastTry instead, the try kept. The tries are read from the Quenlida control's token
// object (device information 7 for the user PIN, 8 for the administrator PIN), which reads them
// without spending one. Only the adapters' sources include this.
#include <mutex>
#include <string>

namespace quenlida_com {
class Igenreq;
}  // namespace quenlida_com

namespace controls {

enum class PinOf {
  kUser = 7,   // the device information type of the user PIN's tries
  kAdmin = 8,  // of the administrator PIN's tries
};

// Held from learning the tries left until the request's PIN has been tried, so that requests
// running at once cannot each find two tries and together spend the last.
std::unique_lock<std::mutex> HoldRequestPins();

// The tries the PIN has left on token `serial`, or -1 when the control cannot tell (no such
// token, a text that is no count). Made with `token`, or with an object of its own when null.
int PinTriesLeft(const char* fn, quenlida_com::Igenreq* token, const std::string& serial,
                 PinOf pin);

// True when a PIN of a request must not be tried on token `serial` now; logged under `fn`. The
// caller holds HoldRequestPins() across this and the try.
bool IsLastPinTry(const char* fn, quenlida_com::Igenreq* token, const std::string& serial,
                  PinOf pin);

}  // namespace controls
