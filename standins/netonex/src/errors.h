#pragma once
// The control's own error codes, reported through LastErrorCode / LastErrorText and as the
// nonzero results of verifications and file operations. They lie outside the range of the
// agent's codes, so a page can tell the control's failures from the agent's.
#include <cstdint>

namespace netonex {

enum ErrorCode : int32_t {
  kOk = 0,
  kErrInvalidArgument = 20001,
  kErrInvalidBase64 = 20002,
  kErrNoCertificate = 20003,
  kErrInvalidCertificate = 20004,
  kErrPinCancelled = 20005,
  kErrPinWrong = 20006,
  kErrPinLocked = 20007,
  kErrTokenAbsent = 20008,
  kErrNoPrivateKey = 20009,
  kErrCrypto = 20010,
  kErrSignatureMismatch = 20011,
  kErrInvalidSignature = 20012,
  kErrUntrustedSigner = 20013,
  kErrDetachedContentMissing = 20014,
  kErrNoSignedData = 20015,
  kErrReadFile = 20016,
  kErrWriteFile = 20017,
  kErrDecrypt = 20018,
  kErrSm2Cms = 20019,
  kErrInvalidKey = 20020,
  kErrInvalidIv = 20021,
  kErrNoToken = 20022,
  kErrDataTooLong = 20023,
};

}  // namespace netonex
