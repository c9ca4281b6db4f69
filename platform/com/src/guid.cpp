#include "platform/com/guid.h"

#include <cstdio>

#include "platform/com/runtime.h"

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
  *clsid = CLSID_NULL;
  if (text.empty() || parseGuid(text.data(), text.size(), clsid)) return S_OK;
  // Windows takes a ProgID here too.
  if (text[0] != '{') return CLSIDFromProgID(text, clsid);
  return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(const std::string& text, IID* iid) {
  if (!iid) return E_INVALIDARG;
  if (text.size() != 38) return E_INVALIDARG;
  return parseGuid(text.data(), text.size(), iid) ? S_OK : CO_E_IIDSTRING;
}

}  // namespace platform::com
