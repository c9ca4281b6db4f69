#pragma once
// The logins of this process to its tokens. A token that accepts its user PIN (through the token
// device object or a CSP enrolment object) stays logged in for every object of the control in
// the process, as a token's login outlasts the call that made it, so that a page may verify the
// PIN once and then generate keys, import certificates and use its files. A login ends when the
// token is pulled out or plugged in again, when its user PIN is set anew or gets locked, when a
// wrong user PIN is given, and with the control's library.
#include <memory>
#include <string>

#include "tokenstore/key_session.h"
#include "tokenstore/token_store.h"

namespace quenlida::login {

// Checks the user PIN as the store does (a wrong one uses up a try); on success the token is
// logged in, else its login ends. `retriesLeft` as verifyPin gives it.
tokenstore::PinResult logIn(const std::string& serial, const std::string& pin, int* retriesLeft);

// The session of a logged-in token; null when there is no login (or it has ended).
std::shared_ptr<const tokenstore::KeySession> session(const std::string& serial);

void logOut(const std::string& serial);

}  // namespace quenlida::login
