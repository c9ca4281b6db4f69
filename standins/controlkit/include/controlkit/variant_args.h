#pragma once
// Arguments and results of the controls' methods in the forms both controls take and give.
#include <cstdint>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace controlkit {

// The bytes of data given as text (a BSTR in the system ANSI code page) or as a byte vector;
// empty for VT_EMPTY and VT_NULL; false for any other kind.
bool dataBytes(const platform::com::VARIANT& v, std::string* bytes);

// A Windows path of an argument mapped into the machine; empty for an empty argument.
std::string nativePath(platform::com::BSTR path);

// A text result in the system ANSI code page; an empty text is a null BSTR.
platform::com::HRESULT giveText(const std::string& ansi, platform::com::BSTR* result);
platform::com::HRESULT giveInt(int32_t value, int32_t* result);

}  // namespace controlkit
