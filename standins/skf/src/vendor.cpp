// Compiled once per vendor's library, with the vendor's facts given by the build.
#include "vendor.h"

namespace skfstandin {

const Vendor& vendor() {
  static const Vendor v{SKF_VENDOR_VID, SKF_VENDOR_PID, SKF_VENDOR_DEVICE_PREFIX,
                        SKF_VENDOR_ISSUER};
  return v;
}

}  // namespace skfstandin
