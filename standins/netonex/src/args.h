#pragma once
// How the control reads its arguments and hands out its results.
#include <cstdint>
#include <string>

#include "platform/com/variant.h"

namespace netonex {

// Text data: a byte vector gives its bytes, a BSTR the bytes of its ANSI form (the system code
// page), empty and null give nothing. False for other kinds.
bool textBytes(const platform::com::VARIANT& v, std::string* bytes);
// Data that travels as Base64: a BSTR is decoded, a byte vector gives its bytes, empty and null
// give nothing. False for other kinds and for a text that is no Base64.
bool base64Bytes(const platform::com::VARIANT& v, std::string* bytes);
// A path argument (Windows or Linux form) as a path of this machine; empty for an empty text.
std::string nativePath(platform::com::BSTR path);

platform::com::HRESULT giveText(const std::string& ansi, platform::com::BSTR* result);
platform::com::HRESULT giveBytes(const std::string& bytes, platform::com::VARIANT* result);
platform::com::HRESULT giveInt(int32_t value, int32_t* result);

}  // namespace netonex
