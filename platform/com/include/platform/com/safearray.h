#pragma once
// One-dimensional SAFEARRAYs, the form in which controls hand byte data over in a VARIANT
// (VT_ARRAY | VT_UI1): vectors of every fixed-size type and of texts, variants and interfaces.
#include <cstdint>

#include "platform/com/hresult.h"

namespace platform::com {

using VARTYPE = uint16_t;

struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};

struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

// What fFeatures says about the elements: the array owns them and frees and copies them so.
enum : uint16_t {
  FADF_BSTR = 0x100,
  FADF_UNKNOWN = 0x200,
  FADF_DISPATCH = 0x400,
  FADF_VARIANT = 0x800,
};

// A zeroed vector of `count` elements of a fixed-size type (VT_I1 ... VT_DECIMAL, VT_BOOL,
// VT_ERROR, VT_CY, VT_DATE), of VT_BSTR, VT_VARIANT, VT_UNKNOWN or VT_DISPATCH; null for other
// types (records included) and when out of memory.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count);
// Frees the elements it owns and the array; DISP_E_ARRAYISLOCKED while the data is accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
// A deep copy: texts duplicated, variants copied, interfaces with a reference of their own.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);

}  // namespace platform::com
