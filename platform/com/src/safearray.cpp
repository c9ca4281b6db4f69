#include "platform/com/safearray.h"

#include <cstdlib>
#include <cstring>

namespace platform::com {

namespace {

// The data block follows the descriptor, so one free releases both.
SAFEARRAY* allocate(uint32_t elementSize, uint32_t count) {
  const uint64_t bytes = uint64_t(elementSize) * count;
  if (bytes > 0x7FFFFFFFu) return nullptr;
  auto* block = static_cast<uint8_t*>(std::calloc(1, sizeof(SAFEARRAY) + size_t(bytes)));
  if (!block) return nullptr;
  auto* array = reinterpret_cast<SAFEARRAY*>(block);
  array->cDims = 1;
  array->cbElements = elementSize;
  array->pvData = block + sizeof(SAFEARRAY);
  array->rgsabound[0].cElements = count;
  return array;
}

}  // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count) {
  uint32_t size = 0;
  switch (vt) {
    case 17:  // VT_UI1
      size = 1;
      break;
    case 2:  // VT_I2
      size = 2;
      break;
    case 3:  // VT_I4
      size = 4;
      break;
    default:
      return nullptr;
  }
  SAFEARRAY* array = allocate(size, count);
  if (array) array->rgsabound[0].lLbound = lowerBound;
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (array->cLocks) return HRESULT(0x8002000Du);  // DISP_E_ARRAYISLOCKED
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (!array->cLocks) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound + int32_t(array->rgsabound[0].cElements) - 1;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!array) return S_OK;
  SAFEARRAY* c = allocate(array->cbElements, array->rgsabound[0].cElements);
  if (!c) return E_OUTOFMEMORY;
  c->rgsabound[0].lLbound = array->rgsabound[0].lLbound;
  c->fFeatures = array->fFeatures;
  std::memcpy(c->pvData, array->pvData, size_t(array->cbElements) * array->rgsabound[0].cElements);
  *copy = c;
  return S_OK;
}

}  // namespace platform::com
