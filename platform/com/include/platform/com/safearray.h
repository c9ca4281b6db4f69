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

// What fFeatures says. The kinds of element (BSTR ... VARIANT): the array owns them and frees and
// copies them so. HAVEVARTYPE: the element type stands in the four bytes before the descriptor;
// HAVEIID: the elements' interface id in the sixteen before it. CREATEVECTOR: descriptor and data
// are one block, as SafeArrayCreateVector makes them. AUTO, STATIC, EMBEDDED, FIXEDSIZE: memory
// the array does not own, or a size that may not change.
enum : uint16_t {
  FADF_AUTO = 0x1,
  FADF_STATIC = 0x2,
  FADF_EMBEDDED = 0x4,
  FADF_FIXEDSIZE = 0x10,
  FADF_RECORD = 0x20,
  FADF_HAVEIID = 0x40,
  FADF_HAVEVARTYPE = 0x80,
  FADF_BSTR = 0x100,
  FADF_UNKNOWN = 0x200,
  FADF_DISPATCH = 0x400,
  FADF_VARIANT = 0x800,
  FADF_CREATEVECTOR = 0x2000,
};

// The most locks an array takes at once, as on Windows; one more is refused with E_UNEXPECTED.
constexpr uint32_t kSafeArrayMaxLocks = 0xFFFF;

// A zeroed vector of `count` elements of a fixed-size type (VT_I1 ... VT_DECIMAL, VT_BOOL,
// VT_ERROR, VT_CY, VT_DATE), of VT_BSTR, VT_VARIANT, VT_UNKNOWN or VT_DISPATCH; null for other
// types (records included) and when out of memory. Its features are Windows': CREATEVECTOR, the
// kind of its elements, and HAVEIID for interfaces or HAVEVARTYPE for the rest.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count);
// Frees the elements it owns and the array; DISP_E_ARRAYISLOCKED while the data is accessed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);  // E_UNEXPECTED when not locked
// A lock that gives the data.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// The element type of an array that records it (HAVEVARTYPE, HAVEIID, RECORD); E_INVALIDARG
// otherwise.
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
// A deep copy: texts duplicated, variants copied, interfaces with a reference of their own. The
// copy keeps the element type and the kind of its elements, and owns its memory: AUTO, STATIC,
// EMBEDDED, FIXEDSIZE and CREATEVECTOR are not copied, as on Windows.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);

}  // namespace platform::com
