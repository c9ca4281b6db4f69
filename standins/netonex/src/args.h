#pragma once
// How the control reads its arguments and hands out its results.
#include <cstdint>
#include <string>

#include "controlkit/variant_args.h"
#include "platform/com/variant.h"

namespace netonex {

using controlkit::giveInt;
using controlkit::giveText;
using controlkit::nativePath;

// Text data: a byte vector gives its bytes, a BSTR the bytes of its ANSI form (the system code
// page), empty and null give nothing. False for other kinds.
inline bool textBytes(const platform::com::VARIANT& v, std::string* bytes) {
  return controlkit::dataBytes(v, bytes);
}
// Data that travels as Base64: a BSTR is decoded, a byte vector gives its bytes, empty and null
// give nothing. False for other kinds and for a text that is no Base64.
bool base64Bytes(const platform::com::VARIANT& v, std::string* bytes);
platform::com::HRESULT giveBytes(const std::string& bytes, platform::com::VARIANT* result);

}  // namespace netonex
