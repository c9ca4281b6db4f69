#include "tokens.h"

#include <cstring>

#include "platform/ascii.h"
#include "vendor.h"

namespace skfstandin {

namespace {

bool sameId(const std::string& a, const char* b) { return platform::equalsNoCase(a, b); }

bool isVendors(const tokenstore::TokenInfo& t) {
  return sameId(t.vid, vendor().vid) && sameId(t.pid, vendor().pid);
}

}  // namespace

std::vector<tokenstore::TokenInfo> presentTokens() {
  std::vector<tokenstore::TokenInfo> tokens;
  for (const tokenstore::TokenInfo& t : tokenstore::listTokens())
    if (isVendors(t) && tokenstore::isPresent(t.serial)) tokens.push_back(t);
  return tokens;
}

std::string deviceName(const std::string& serial) { return vendor().devicePrefix + serial; }

bool tokenOfName(const char* name, tokenstore::TokenInfo* info) {
  const size_t prefix = std::strlen(vendor().devicePrefix);
  if (!name || std::strncmp(name, vendor().devicePrefix, prefix) != 0) return false;
  return tokenstore::tokenInfo(name + prefix, info) && isVendors(*info);
}

ULONG nameList(const std::vector<std::string>& names, LPSTR out, ULONG* size) {
  if (!size) return SAR_INVALIDPARAMERR;
  std::string list;
  for (const std::string& n : names) {
    list += n;
    list += '\0';
  }
  list += '\0';
  const ULONG needed = ULONG(list.size());
  if (!out) {
    *size = needed;
    return SAR_OK;
  }
  if (*size < needed) {
    *size = needed;
    return SAR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, list.data(), needed);
  *size = needed;
  return SAR_OK;
}

ULONG bytesOut(const std::string& bytes, BYTE* out, ULONG* size) {
  if (!size) return SAR_INVALIDPARAMERR;
  const ULONG needed = ULONG(bytes.size());
  if (!out) {
    *size = needed;
    return SAR_OK;
  }
  if (*size < needed) {
    *size = needed;
    return SAR_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, bytes.data(), needed);
  *size = needed;
  return SAR_OK;
}

}  // namespace skfstandin
