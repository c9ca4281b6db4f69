#pragma once
// GUIDs (CLSIDs, IIDs) and their registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <cstdint>
#include <string>

#include "platform/com/hresult.h"

namespace platform::com {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using CLSID = GUID;
using IID = GUID;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

namespace detail {
constexpr int hexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}
}  // namespace detail

// Parses the braced form (either letter case). False for anything else, leaving `out` alone.
constexpr bool parseGuid(const char* text, size_t length, GUID* out) {
  if (length != 38 || text[0] != '{' || text[37] != '}') return false;
  // Groups of 8-4-4-4-12 hexadecimal digits, dashes at fixed places.
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
  uint8_t bytes[16] = {};
  int n = 0;
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) continue;
    int hi = detail::hexDigit(text[i]), lo = detail::hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = uint8_t(hi * 16 + lo);
    ++i;
  }
  GUID g{};
  g.Data1 =
      uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  g.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  *out = g;
  return true;
}

// For constants: a malformed literal fails to compile where it is used in a constant expression.
constexpr GUID guidLiteral(const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  GUID g{};
  if (!parseGuid(text, length, &g)) throw "malformed GUID literal";
  return g;
}

// "{74191BDB-BDDE-4BB3-B4A1-B08FE3B0BB32}": upper case, braced, as the registry shows it.
std::string guidToString(const GUID& guid);

// CLSIDFromString: the braced form (either letter case) or a ProgID registered in
// HKEY_CLASSES_ROOT; the empty text stands for none and gives CLSID_NULL. CO_E_CLASSSTRING for
// anything else. As on Windows, a failed text that begins with "{" leaves in `clsid` the fields
// read before the fault (the faulty one as far as it was read, the later ones untouched); any
// other failed text leaves CLSID_NULL.
HRESULT CLSIDFromString(const std::string& text, CLSID* clsid);
// IIDFromString: the braced form only. E_INVALIDARG for a text that is not 38 characters long
// and CO_E_IIDSTRING for one that does not begin with "{", leaving `iid` alone; CO_E_IIDSTRING
// for one that begins with "{" but is no braced IID, leaving what was read as CLSIDFromString
// does.
HRESULT IIDFromString(const std::string& text, IID* iid);

inline constexpr IID IID_IUnknown = guidLiteral("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = guidLiteral("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = guidLiteral("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_NULL = GUID{};
inline constexpr CLSID CLSID_NULL = GUID{};

}  // namespace platform::com
