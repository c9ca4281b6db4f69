/*
 * Builds, locks, measures, copies and destroys one-dimensional safe arrays whose element type,
 * descriptor and data share one zeroed allocation. The feature flags chosen at creation later tell
 * destruction and copying whether elements own strings, interface references or variants. The lock
 * count gates destruction: each successful lock or data access needs a matching unlock first.
 * Variants and arrays can nest, so destroying or copying an array of variants calls VariantClear
 * or VariantCopy, which may come back here for an inner array.
 */
#include "platform/com/safearray.h"

#include <cstdlib>
#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

namespace {

// The descriptor is preceded by room for the element type or the interface id, and followed by
// the data block, so one free releases all three.
constexpr size_t kPrefix = 16;

// Steps back from the descriptor to the start of the allocation, which is the pointer std::free
// needs.
uint8_t* blockOf(SAFEARRAY* array) { return reinterpret_cast<uint8_t*>(array) - kPrefix; }

// Zeroed memory matters beyond tidiness: the lock count starts at 0 and unfilled string, interface
// and variant slots are empty, so a half-filled array can be destroyed at any point.
SAFEARRAY* allocate(uint32_t elementSize, uint32_t count) {
  // Multiplied in 64 bits so the product cannot wrap before the check. With 8-byte elements,
  // 268435455 pass at 2147483640 bytes, while 268435456 give 2147483648 and are refused.
  const uint64_t bytes = uint64_t(elementSize) * count;
  if (bytes > 0x7FFFFFFFu) return nullptr;
  auto* block = static_cast<uint8_t*>(std::calloc(1, kPrefix + sizeof(SAFEARRAY) + size_t(bytes)));
  if (!block) return nullptr;
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  array->cDims = 1;
  array->cbElements = elementSize;
  array->pvData = block + kPrefix + sizeof(SAFEARRAY);
  array->rgsabound[0].cElements = count;
  return array;
}

// The type sits in the four bytes directly before the descriptor, offsets 12 to 15 of the block.
void setVartype(SAFEARRAY* array, VARTYPE vt) {
  const uint32_t stored = vt;
  std::memcpy(blockOf(array) + kPrefix - sizeof stored, &stored, sizeof stored);
}

// An IID takes all 16 bytes of the prefix and so overlaps the place of the element type. An array
// can record one or the other, not both.
void setIid(SAFEARRAY* array, const IID& iid) { std::memcpy(blockOf(array), &iid, sizeof iid); }

// Features that speak of the memory of one array, not of its elements.
constexpr uint16_t kMemoryFeatures =
    FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE | FADF_CREATEVECTOR;

}  // namespace

// Returns null both for a type it does not support and for an allocation that fails. A count of 0
// is accepted and yields an array without elements.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count) {
  uint32_t size = 0;
  uint16_t features = 0;
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      size = 1;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      size = 2;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      size = 4;
      break;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      size = 8;
      break;
    case VT_DECIMAL:
      size = 16;
      break;
    case VT_BSTR:
      size = sizeof(BSTR);
      features = FADF_BSTR;
      break;
    case VT_UNKNOWN:
      size = sizeof(IUnknown*);
      features = FADF_UNKNOWN;
      break;
    case VT_DISPATCH:
      size = sizeof(IUnknown*);
      features = FADF_DISPATCH;
      break;
    case VT_VARIANT:
      size = sizeof(VARIANT);
      features = FADF_VARIANT;
      break;
    default:
      return nullptr;
  }
  SAFEARRAY* array = allocate(size, count);
  if (!array) return nullptr;
  array->rgsabound[0].lLbound = lowerBound;
  array->fFeatures = features | FADF_CREATEVECTOR;
  // Interface arrays record an IID instead of a type number; SafeArrayGetVartype works their type
  // out from the feature flags.
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    array->fFeatures |= FADF_HAVEIID;
    setIid(array, vt == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch);
  } else {
    array->fFeatures |= FADF_HAVEVARTYPE;
    setVartype(array, vt);
  }
  return array;
}

// Destroying null succeeds. A locked array is refused before anything is released, so the caller
// still holds it whole and can retry after unlocking.
HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  const uint32_t n = array->rgsabound[0].cElements;
  // Elements are released before the block, because their pointers live inside it.
  if (array->fFeatures & FADF_BSTR) {
    for (uint32_t i = 0; i < n; ++i) SysFreeString(static_cast<BSTR*>(array->pvData)[i]);
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    for (uint32_t i = 0; i < n; ++i)
      if (IUnknown* u = static_cast<IUnknown**>(array->pvData)[i]) u->Release();
  } else if (array->fFeatures & FADF_VARIANT) {
    for (uint32_t i = 0; i < n; ++i) VariantClear(&static_cast<VARIANT*>(array->pvData)[i]);
  }
  std::free(blockOf(array));
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks >= kSafeArrayMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

// An unlock without a matching lock is refused, which keeps the unsigned-style count from dropping
// below zero.
HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (!array->cLocks) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// The pointer is handed out only once the lock is held, so SafeArrayDestroy refuses the array
// until SafeArrayUnaccessData is called.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  if (HRESULT hr = SafeArrayLock(array); FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  if (array->fFeatures & FADF_HAVEVARTYPE) {
    uint32_t stored;
    std::memcpy(&stored, blockOf(array) + kPrefix - sizeof stored, sizeof stored);
    *vt = VARTYPE(stored);
  } else if (array->fFeatures & FADF_RECORD) {
    *vt = VT_RECORD;
  } else if (array->fFeatures & FADF_HAVEIID) {
    *vt = (array->fFeatures & FADF_DISPATCH) ? VT_DISPATCH : VT_UNKNOWN;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

// Dimensions are counted from 1, and 1 is the only one accepted here.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// The upper bound is inclusive: lower bound 5 with 3 elements gives 7. An empty array gives one
// less than its lower bound, so 0 with no elements gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound + int32_t(array->rgsabound[0].cElements) - 1;
  return S_OK;
}

// Makes a deep copy with its own strings, references and variants. The copy starts unlocked even
// if the source is locked. A null source succeeds with a null copy, and on failure the caller also
// gets null.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!array) return S_OK;
  const uint32_t n = array->rgsabound[0].cElements;
  SAFEARRAY* c = allocate(array->cbElements, n);
  if (!c) return E_OUTOFMEMORY;
  c->rgsabound[0].lLbound = array->rgsabound[0].lLbound;
  c->fFeatures = array->fFeatures & ~kMemoryFeatures;
  // Only an array that records its element type has the room before it.
  if (array->fFeatures & (FADF_HAVEVARTYPE | FADF_HAVEIID))
    std::memcpy(blockOf(c), blockOf(array), kPrefix);
  if (array->fFeatures & FADF_BSTR) {
    const BSTR* from = static_cast<const BSTR*>(array->pvData);
    BSTR* to = static_cast<BSTR*>(c->pvData);
    for (uint32_t i = 0; i < n; ++i) {
      // A null string stays null in the copy; skipping it also keeps it from being taken for a
      // failed allocation below.
      if (!from[i]) continue;
      // Copying by stored length keeps characters after an embedded zero.
      to[i] = SysAllocStringLen(from[i], SysStringLen(from[i]));
      if (!to[i]) {
        // Slots not reached yet are still zero, so this frees just the strings copied so far.
        SafeArrayDestroy(c);
        return E_OUTOFMEMORY;
      }
    }
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    std::memcpy(c->pvData, array->pvData, size_t(array->cbElements) * n);
    // The copied pointers become references of their own here. Nothing can fail between the memcpy
    // and this loop, so no uncounted pointer is ever released.
    for (uint32_t i = 0; i < n; ++i)
      if (IUnknown* u = static_cast<IUnknown**>(c->pvData)[i]) u->AddRef();
  } else if (array->fFeatures & FADF_VARIANT) {
    const VARIANT* from = static_cast<const VARIANT*>(array->pvData);
    VARIANT* to = static_cast<VARIANT*>(c->pvData);
    for (uint32_t i = 0; i < n; ++i) {
      if (HRESULT hr = VariantCopy(&to[i], &from[i]); FAILED(hr)) {
        SafeArrayDestroy(c);
        return hr;
      }
    }
  } else {
    std::memcpy(c->pvData, array->pvData, size_t(array->cbElements) * n);
  }
  *copy = c;
  return S_OK;
}

}  // namespace platform::com
