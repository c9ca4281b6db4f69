#pragma once
// Win32 error codes that callers of the platform layer compare against.
#include <cstdint>

namespace platform {

constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorPathNotFound = 3;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidHandle = 6;
constexpr long kErrorInvalidData = 13;
constexpr long kErrorGenFailure = 31;
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorInsufficientBuffer = 122;
constexpr long kErrorBadPathname = 161;
constexpr long kErrorAlreadyExists = 183;
constexpr long kErrorMoreData = 234;
constexpr long kErrorNoMoreItems = 259;
constexpr long kErrorBadKey = 1010;
constexpr long kErrorCantRead = 1012;
constexpr long kErrorCantWrite = 1013;
constexpr long kErrorKeyDeleted = 1018;
constexpr long kErrorKeyHasChildren = 1020;

// The calling thread's last error, as GetLastError/SetLastError keep it.
long lastError();
void setLastError(long code);

}  // namespace platform
