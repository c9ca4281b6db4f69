#pragma once
// The vendor a copy of the library is built for: it serves only the soft tokens with the
// vendor's USB ids, and names their devices with the vendor's prefix.
#include <mutex>
#include <string>

namespace skfstandin {

struct Vendor {
  const char* vid;  // four hexadecimal digits
  const char* pid;
  const char* devicePrefix;  // device name = prefix + token serial
  const char* issuer;        // DEVINFO.Issuer
};

const Vendor& vendor();

// One call at a time: the library's handles and security state are shared by every caller.
std::mutex& callLock();

}  // namespace skfstandin
