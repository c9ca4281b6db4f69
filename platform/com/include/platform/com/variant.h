#pragma once
// VARIANT with the kinds the controls' interfaces pass: empty, null, 16- and 32-bit integers,
// booleans, BSTR texts, interface pointers and byte vectors (VT_ARRAY | VT_UI1); the other
// types are known by number so that VariantClear and VariantCopy judge them as Windows does. The
// layout is the 64-bit Windows one (24 bytes), so a VARIANT passed by value takes the same place
// everywhere.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/safearray.h"

namespace platform::com {

class IUnknown;
class IDispatch;

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int32_t lVal;
    int16_t iVal;
    uint8_t bVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    void* record[2];
  };
};
static_assert(sizeof(VARIANT) == 24, "VARIANT must keep the Windows x64 layout");

void VariantInit(VARIANT* v);
// Frees what the VARIANT owns (text, array, interface reference; nothing of a VT_BYREF kind) and
// sets its type to VT_EMPTY, leaving the rest of it as it was, as Windows does.
// DISP_E_BADVARTYPE for a type a VARIANT cannot have, DISP_E_ARRAYISLOCKED for an accessed
// array; the VARIANT is then unchanged. (No record types exist here: a VT_RECORD is not freed.)
HRESULT VariantClear(VARIANT* v);
// Clears `dest` as VariantClear does, then copies: texts (a null text becomes an allocated empty
// one) and arrays are duplicated, interfaces get a reference; VT_BYREF kinds copy the pointer
// only. DISP_E_BADVARTYPE when either side has an invalid type.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// Owns one VARIANT. get() lends it by value to a call ([in] arguments stay the caller's);
// out() hands it to a call as a result, freeing what it held.
class Variant {
 public:
  Variant();
  // VT_BSTR from a byte string of the ANSI code page.
  static Variant fromAnsi(const std::string& text);
  static Variant fromBstr(const Bstr& text);
  // VT_ARRAY | VT_UI1.
  static Variant fromBytes(const std::vector<uint8_t>& bytes);
  static Variant fromBytes(const std::string& bytes);
  static Variant fromInt(int32_t value);
  ~Variant();
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;

  const VARIANT& get() const { return v_; }
  VARIANT* out();
  VARTYPE type() const { return v_.vt; }
  bool isEmpty() const { return v_.vt == VT_EMPTY || v_.vt == VT_NULL; }

  // The bytes of a byte vector; of a text, its ANSI form. Empty for other kinds.
  std::string bytes() const;
  // A text's ANSI form; empty for other kinds.
  std::string ansi() const;

 private:
  VARIANT v_;
};

// The same reading for a VARIANT the caller does not own.
std::string variantBytes(const VARIANT& v);
// Fills an out-VARIANT with a new byte vector; E_OUTOFMEMORY when it cannot be made.
HRESULT makeByteVariant(const void* data, size_t size, VARIANT* out);

}  // namespace platform::com
