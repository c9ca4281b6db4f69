/*
 * Manages the contents of VARIANT values and wraps them in the owning class Variant. Clearing and
 * copying first check the type, then choose by it what to free, duplicate or reference;
 * by-reference values are never owned. Variant relies on these functions for its lifetime, so its
 * value must be initialized before any of them sees it.
 */
#include "platform/com/variant.h"

#include <cstring>
#include <utility>

#include "platform/com/unknown.h"

namespace platform::com {

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

namespace {

// The types a VARIANT may have, as Windows judges them.
bool validType(VARTYPE vt) {
  // The flags are split from the base type: VT_ARRAY | VT_UI1 has base VT_UI1 and passes, while
  // VT_ARRAY alone has base VT_EMPTY and fails.
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & (VT_VECTOR | VT_RESERVED)) return false;
  if ((vt & (VT_BYREF | VT_ARRAY)) && base <= VT_NULL) return false;
  return (base < VT_VOID && base != 15) || base == VT_RECORD || base == VT_CLSID;
}

}  // namespace

// If a held array is locked, its error is returned and the variant keeps both type and array. On
// success only the type is reset; the old value bits remain.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!validType(v->vt)) return DISP_E_BADVARTYPE;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      if (HRESULT hr = SafeArrayDestroy(v->parray); FAILED(hr)) return hr;
    } else {
      switch (v->vt) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
          if (v->punkVal) v->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  v->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (!dest || !source) return E_INVALIDARG;
  if (!validType(source->vt) || (source->vt & VT_TYPEMASK) == VT_CLSID) return DISP_E_BADVARTYPE;
  if (dest == source) return S_OK;
  if (!validType(dest->vt)) return DISP_E_BADVARTYPE;
  // The duplicate is finished before dest is touched, so a failed copy leaves dest as it was. A
  // by-reference value stays this shallow copy and points to the same storage as the source.
  VARIANT copy = *source;
  if (!(source->vt & VT_BYREF)) {
    if (source->vt & VT_ARRAY) {
      if (HRESULT hr = SafeArrayCopy(source->parray, &copy.parray); FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR) {
      copy.bstrVal = bstrCopy(source->bstrVal);
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
      source->punkVal->AddRef();
    }
  }
  // Clearing dest fails if it holds a locked array; the new duplicate must then be released here.
  if (HRESULT hr = VariantClear(dest); FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

std::string variantBytes(const VARIANT& v) {
  if (v.vt == (VT_ARRAY | VT_UI1) && v.parray) {
    const SAFEARRAY* a = v.parray;
    return std::string(static_cast<const char*>(a->pvData), a->rgsabound[0].cElements);
  }
  if (v.vt == VT_BSTR) return bstrToAnsi(v.bstrVal);
  return std::string();
}

// Overwrites out without clearing it, so it must own nothing on entry. It is left untouched on
// failure.
HRESULT makeByteVariant(const void* data, size_t size, VARIANT* out) {
  if (!out) return E_POINTER;
  // Checked before narrowing to 32 bits, where a size of 0x100000001 would turn into 1.
  if (size > 0x7FFFFFFFu) return E_OUTOFMEMORY;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, uint32_t(size));
  if (!array) return E_OUTOFMEMORY;
  // An empty vector may give a null data pointer, which memcpy must not receive.
  if (size) std::memcpy(array->pvData, data, size);
  VariantInit(out);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array;
  return S_OK;
}

Variant::Variant() { VariantInit(&v_); }

Variant Variant::fromAnsi(const std::string& text) { return fromBstr(Bstr::fromAnsi(text)); }

Variant Variant::fromBstr(const Bstr& text) {
  Variant v;
  v.v_.vt = VT_BSTR;
  v.v_.bstrVal = Bstr(text).release();
  // An empty text is still a text: VT_BSTR with an allocated empty string, not null.
  if (!v.v_.bstrVal) v.v_.bstrVal = SysAllocStringLen(nullptr, 0);
  return v;
}

// If the array cannot be made, the result stays VT_EMPTY.
Variant Variant::fromBytes(const std::vector<uint8_t>& bytes) {
  Variant v;
  makeByteVariant(bytes.data(), bytes.size(), &v.v_);
  return v;
}

Variant Variant::fromBytes(const std::string& bytes) {
  Variant v;
  makeByteVariant(bytes.data(), bytes.size(), &v.v_);
  return v;
}

Variant Variant::fromInt(int32_t value) {
  Variant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}

Variant::~Variant() { VariantClear(&v_); }

Variant::Variant(const Variant& other) {
  // VariantCopy reads and clears its destination, so the type must be valid first.
  VariantInit(&v_);
  VariantCopy(&v_, &other.v_);
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) VariantCopy(&v_, &other.v_);
  return *this;
}

// Ownership moves with the raw bits; the source is reset without clearing, so the value is
// released once.
Variant::Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(&v_);
    v_ = other.v_;
    VariantInit(&other.v_);
  }
  return *this;
}

// Releases the old value first, since a callee may overwrite it unseen. The pointer still belongs
// to this object.
VARIANT* Variant::out() {
  VariantClear(&v_);
  return &v_;
}

std::string Variant::bytes() const { return variantBytes(v_); }

// Unlike bytes(), this gives an empty string for a byte array.
std::string Variant::ansi() const {
  return v_.vt == VT_BSTR ? bstrToAnsi(v_.bstrVal) : std::string();
}

}  // namespace platform::com
