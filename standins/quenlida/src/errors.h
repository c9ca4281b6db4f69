#pragma once
// The control's own error codes, reported through LastErrorCode / LastErrorText. They lie outside
// the range of the agent's codes, so a page can tell the control's failures from the agent's.
// The codes of a token's state are negative: VerifyPIN answers them as its result, where a
// positive number means the tries left after a wrong PIN and 0 means accepted.
#include <cstdint>

namespace quenlida {

enum ErrorCode : int32_t {
  kOk = 0,
  kErrInvalidArgument = 10001,
  kErrUnsupportedAlgorithm = 10002,
  kErrInvalidKey = 10003,
  kErrInvalidIv = 10004,
  kErrInvalidBase64 = 10005,
  kErrReadFile = 10006,
  kErrWriteFile = 10007,
  kErrDecrypt = 10008,
  kErrRandomLength = 10009,
  kErrCrypto = 10010,
  kErrNoCertificate = 10011,
  kErrInvalidCertificate = 10012,
  kErrPinWrong = 10013,
  kErrPinCancelled = 10014,
  kErrInvalidSignature = 10015,
  kErrSignatureMismatch = 10016,
  kErrNoSignedData = 10018,
  kErrDetachedDataMissing = 10019,
  kErrUntrustedSigner = 10020,
  kErrInvalidEnvelope = 10050,
  kErrNotRecipient = 10051,
  kErrNotAvailable = 10099,
  kErrPinLocked = -10030,
  kErrTokenAbsent = -10031,
  kErrNoPrivateKey = -10032,
};

}  // namespace quenlida
