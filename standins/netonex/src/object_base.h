#pragma once
// What every object of the control shares: its last error, its debug and quiet flags, the trace
// of its calls and the fault switch (faults.h).
#include <cstdio>
#include <string>

#include "faults.h"
#include "interfaces.h"
#include "last_error.h"
#include "platform/com/server/dispatch_object.h"
#include "platform/com/variant.h"
#include "platform/msgbox.h"

namespace netonex {

// The result a faulted method hands out: nothing, or for a number the fault's code.
inline void emptyResult(BSTR* r, int32_t) {
  if (r) *r = nullptr;
}
inline void emptyResult(int32_t* r, int32_t code) {
  if (r) *r = code;
}
inline void emptyResult(VARIANT_BOOL* r, int32_t) {
  if (r) *r = platform::com::VARIANT_FALSE;
}
inline void emptyResult(VARIANT* r, int32_t) {
  if (r) platform::com::VariantInit(r);
}
template <class T>
void emptyResult(T** r, int32_t) {
  if (r) *r = nullptr;
}

struct Flags {
  int32_t debug = 0;
  int32_t quiet = 1;
};

template <class I>
class NetonexObject : public platform::com::server::DispatchObject<I> {
 protected:
  NetonexObject() = default;
  explicit NetonexObject(const Flags& flags) : flags_(flags) {}

  // Called first by every operation: traces it, clears the last error, and applies a fault that
  // stands at its position. True when the method must return `*hr` at once.
  template <class R>
  bool enter(int position, const char* name, R* result, HRESULT* hr) {
    return enterAs(position, name, true, result, hr);
  }
  // The same for a property getter, which leaves the last error as it is: a caller reads the
  // certificate's content between a failed call and its error code.
  template <class R>
  bool enterGetter(int position, const char* name, R* result, HRESULT* hr) {
    return enterAs(position, name, false, result, hr);
  }
  template <class R>
  bool enterAs(int position, const char* name, bool clearError, R* result, HRESULT* hr) {
    begin(position, name, clearError);
    const Fault fault = faultAt(I::kName, position);
    if (!fault) return false;
    if (fault.kind == Fault::kHresult) {
      *hr = fault.hr;
      return true;
    }
    emptyResult(result, fault.kind == Fault::kError ? fault.code : 0);
    if (fault.kind == Fault::kError) error_.set(fault.code, fault.text);
    *hr = platform::com::S_OK;
    return true;
  }
  // The same for a method without a result (a put): a null fault stores nothing.
  bool enterPut(int position, const char* name, HRESULT* hr) {
    begin(position, name, true);
    const Fault fault = faultAt(I::kName, position);
    if (!fault) return false;
    *hr = fault.kind == Fault::kHresult ? fault.hr : platform::com::S_OK;
    if (fault.kind == Fault::kError) error_.set(fault.code, fault.text);
    return true;
  }

  // The last error properties: they report the error and leave it as it is.
  HRESULT lastCode(int position, int32_t* result) {
    HRESULT hr;
    if (enterReading(position, "LastErrorCode", result, &hr)) return hr;
    return error_.code(result);
  }
  HRESULT lastText(int position, BSTR* result) {
    HRESULT hr;
    if (enterReading(position, "LastErrorText", result, &hr)) return hr;
    return error_.text(result);
  }

  // Records a failure; a control that is not quiet also tells it in a message box.
  void fail(int32_t code, const std::string& text) {
    error_.set(code, text);
    if (!flags_.quiet) platform::msgbox::show(text, "NetONEX", platform::msgbox::MB_ICONERROR);
  }

  LastError error_;
  Flags flags_;

 private:
  template <class R>
  bool enterReading(int position, const char* name, R* result, HRESULT* hr) {
    begin(position, name, false);
    const Fault fault = faultAt(I::kName, position);
    if (!fault) return false;
    *hr = fault.kind == Fault::kHresult ? fault.hr : platform::com::S_OK;
    if (fault.kind != Fault::kHresult) emptyResult(result, fault.code);
    return true;
  }
  void begin(int position, const char* name, bool clearError) {
    if (clearError) error_.clear();
    if (flags_.debug) std::fprintf(stderr, "NetONEX: %s#%d %s\n", I::kName, position, name);
  }
};

#define NETONEX_RESERVED(n) \
  HRESULT Reserved##n() override { return platform::com::E_NOTIMPL; }

}  // namespace netonex
