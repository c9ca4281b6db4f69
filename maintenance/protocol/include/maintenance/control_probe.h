#pragma once
// Whether a signing control is usable as a page would use it: its classes resolve and an object of
// it is created through COM activation. The check list and the repair program ask the same
// question, so that a control the list finds wanting is the one the repair is judged by.
//
// Each probe initialises COM on the calling thread for its own length and uninitialises it again;
// the object is released at once and no method of it is called. On a failure `why`, when given,
// says what failed, for the caller's log.
#include <string>

namespace maintenance {

bool netonexCreates(std::string* why = nullptr);
bool quenlidaCreates(std::string* why = nullptr);

}  // namespace maintenance
