#include "platform/com/guid.h"

#include <cstdio>
#include <type_traits>

#include "platform/com/runtime.h"

namespace platform::com {

std::string guidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

namespace {

// Reads the braced form into `out` field by field, as Windows does: a field is cleared when its
// reading begins and takes each digit as it comes, so a malformed text leaves the fields read
// before the fault, the faulty one as far as it went, and the later ones as they were. A text
// that does not begin with "{" clears the whole GUID.
bool readGuidInto(const std::string& text, GUID* out) {
  if (text.empty() || text[0] != '{') {
    *out = GUID{};
    return false;
  }
  auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  auto field = [&](size_t first, size_t digits, auto* value) {
    *value = 0;
    for (size_t i = first; i < first + digits; ++i) {
      const int d = detail::hexDigit(at(i));
      if (d < 0) return false;
      *value = static_cast<std::remove_pointer_t<decltype(value)>>((*value << 4) | unsigned(d));
    }
    return true;
  };
  if (!field(1, 8, &out->Data1) || at(9) != '-') return false;
  if (!field(10, 4, &out->Data2) || at(14) != '-') return false;
  if (!field(15, 4, &out->Data3) || at(19) != '-') return false;
  size_t i = 20;
  for (int b = 0; b < 8; ++b, i += 2) {
    if (b == 2 && at(i++) != '-') return false;
    const int hi = detail::hexDigit(at(i)), lo = detail::hexDigit(at(i + 1));
    if (hi < 0 || lo < 0) return false;
    out->Data4[b] = uint8_t(hi << 4 | lo);
  }
  return text.size() == 38 && text[37] == '}';
}

}  // namespace

HRESULT CLSIDFromString(const std::string& text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  if (text.empty()) {
    *clsid = CLSID_NULL;
    return S_OK;
  }
  if (readGuidInto(text, clsid)) return S_OK;
  // Windows takes a ProgID here too.
  if (text[0] != '{') return CLSIDFromProgID(text, clsid);
  return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(const std::string& text, IID* iid) {
  if (!iid) return E_INVALIDARG;
  if (text.size() != 38) return E_INVALIDARG;
  if (text[0] != '{') return CO_E_IIDSTRING;
  return readGuidInto(text, iid) ? S_OK : CO_E_IIDSTRING;
}

}  // namespace platform::com
