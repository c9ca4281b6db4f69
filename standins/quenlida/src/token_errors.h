#pragma once
// The control's codes for the token device and CSP enrolment objects, besides those of errors.h
// (which they also use: kErrPinWrong, kErrPinLocked, kErrTokenAbsent, kErrNoPrivateKey, ...). As
// there, a token's locked state is negative.
#include <cstdint>

namespace quenlida {

enum TokenErrorCode : int32_t {
  kErrNoContainer = 10101,      // no container of that name on the token
  kErrKeyMismatch = 10102,      // a certificate that does not hold the container's key
  kErrKeyTypeMismatch = 10103,  // a key pair of another type than the container's other one
  kErrAdminPinWrong = 10104,    // the administrator PIN is wrong
  kErrLoginRequired = 10105,    // the user PIN has not been verified since the token came in
  kErrNoFile = 10106,           // no token file of that name
  kErrFileTooLarge = 10107,     // more than a token file holds
  kErrInvalidKeyBlob = 10108,   // a key blob not sealed to the container's signing key
  kErrInvalidName = 10109,      // a container or file name the token cannot keep
  kErrInvalidNewPin = 10110,    // a new PIN of the wrong length
  kErrInvalidDn = 10111,        // a subject name that cannot be read
  kErrInvalidXml = 10112,       // an XML request description that cannot be read
  kErrStore = 10113,            // the token could not be read or written
  kErrNoToken = 10114,          // no plugged-in token answers to the CSP's token name
  kErrAdminPinLocked = -10040,  // the administrator PIN is locked
};

}  // namespace quenlida
