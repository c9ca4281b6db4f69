#include "platform/com/guid.h"

#include <cstdio>

namespace platform::com {

std::string guidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

HRESULT CLSIDFromString(const std::string& text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  return parseGuid(text.data(), text.size(), clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(const std::string& text, IID* iid) {
  if (!iid) return E_INVALIDARG;
  return parseGuid(text.data(), text.size(), iid) ? S_OK : E_INVALIDARG;
}

}  // namespace platform::com
