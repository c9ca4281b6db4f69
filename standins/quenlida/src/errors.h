#pragma once
// The control's own error codes, reported through LastErrorCode / LastErrorText. They lie outside
// the range of the agent's codes, so a page can tell the control's failures from the agent's.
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
  kErrNotAvailable = 10099,
};

}  // namespace quenlida
