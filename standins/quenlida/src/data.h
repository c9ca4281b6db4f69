#pragma once
// How the control reads its arguments and hands out its results.
#include <cstdint>
#include <string>

#include "platform/com/variant.h"

namespace quenlida {

// Data arguments: a byte vector gives its bytes, a BSTR text the bytes of its ANSI form (the
// system code page), empty and null give nothing. False for other kinds.
bool dataBytes(const platform::com::VARIANT& v, std::string* bytes);
// A path argument (Windows or Linux form) as a path of this machine.
std::string nativePath(platform::com::BSTR path);

platform::com::HRESULT giveText(const std::string& ansi, platform::com::BSTR* result);

// What certificates and requests hold is UTF-8, whatever the system code page: a subject name
// comes in as the characters of its BSTR and goes out as the characters of the certificate.
std::string utf8Text(platform::com::BSTR text);
platform::com::HRESULT giveUtf8Text(const std::string& utf8, platform::com::BSTR* result);
platform::com::HRESULT giveBytes(const std::string& bytes, platform::com::VARIANT* result);
platform::com::HRESULT giveInt(int32_t value, int32_t* result);

}  // namespace quenlida
