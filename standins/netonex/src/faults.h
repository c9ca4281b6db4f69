#pragma once
// The control's fault switch, for tests of its callers: the file <root>/controls/netonex-faults
// of the machine, read at every call, one fault a line ("; " begins a comment):
//   INetonexCertificate#26 hresult 0x80004005   the method returns that HRESULT, doing nothing
//   INetonexCollection#14 null                  it returns S_OK with a null object, an empty text,
//                                               0, false or an empty VARIANT (a put stores nothing)
//   INetonexCertificate#26 error 0 成功          like null, and the object's last error becomes
//                                               that code and text (a number result gets the
//                                               code)
// Without the file the control works as it should.
#include <cstdint>
#include <string>

#include "platform/com/hresult.h"

namespace netonex {

struct Fault {
  enum Kind { kNone, kHresult, kNull, kError };
  Kind kind = kNone;
  platform::com::HRESULT hr = platform::com::S_OK;
  int32_t code = 0;
  std::string text;
  explicit operator bool() const { return kind != kNone; }
};

std::string faultFile();
// The fault that stands for `interfaceName` at method position `position`.
Fault faultAt(const char* interfaceName, int position);

}  // namespace netonex
