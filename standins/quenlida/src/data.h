#pragma once
// How the control reads its arguments and hands out its results.
#include <cstdint>
#include <string>

#include "controlkit/variant_args.h"
#include "platform/com/variant.h"

namespace quenlida {

using controlkit::dataBytes;
using controlkit::giveInt;
using controlkit::giveText;
using controlkit::nativePath;

// What certificates and requests hold is UTF-8, whatever the system code page: a subject name
// comes in as the characters of its BSTR and goes out as the characters of the certificate.
std::string utf8Text(platform::com::BSTR text);
platform::com::HRESULT giveUtf8Text(const std::string& utf8, platform::com::BSTR* result);
platform::com::HRESULT giveBytes(const std::string& bytes, platform::com::VARIANT* result);

}  // namespace quenlida
