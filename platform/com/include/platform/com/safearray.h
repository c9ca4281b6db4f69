#pragma once
// One-dimensional SAFEARRAYs, the form in which controls hand byte data over in a VARIANT
// (VT_ARRAY | VT_UI1). Only vectors of fixed-size elements are supported.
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

// VT_UI1, VT_I2, VT_I4: a zeroed vector of `count` elements; null when out of memory.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count);
HRESULT SafeArrayDestroy(SAFEARRAY* array);  // E_UNEXPECTED while the data is accessed
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);

}  // namespace platform::com
