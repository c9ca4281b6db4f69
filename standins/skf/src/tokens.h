#pragma once
// The soft tokens this library serves: those of the store whose USB ids are the vendor's.
#include <string>
#include <vector>

#include "platform/skf/gmt0016.h"
#include "tokenstore/token_store.h"

namespace skfstandin {

// The vendor's tokens that are plugged in, by serial.
std::vector<tokenstore::TokenInfo> presentTokens();
// The token of a device name; false when the name is none of the vendor's tokens.
bool tokenOfName(const char* name, tokenstore::TokenInfo* info);
std::string deviceName(const std::string& serial);

// A list of names in the standard's form (each ended by a NUL, then an empty name): a null buffer
// asks for the length, a short one gets SAR_BUFFER_TOO_SMALL and the length.
ULONG nameList(const std::vector<std::string>& names, LPSTR out, ULONG* size);

// Copies bytes out the same way.
ULONG bytesOut(const std::string& bytes, BYTE* out, ULONG* size);

}  // namespace skfstandin
