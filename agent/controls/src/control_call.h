#pragma once
// What every adapter operation does around a control: create an object by class id, call it, turn
// a failed HRESULT into an exception that the operation's guard answers with kErrUnknown, and
// explain a soft failure by the object's own last error. Only the adapters' sources include this.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "support/errors.h"
#include "support/log.h"

// `fn` is a runtime "Class::Method", for helpers that log under the operation that called them.
#define CTL_LOG(fn, fmt, ...) \
  tarnwick::CLog::GetInstance()->WriteLog("Function:%s | " fmt, fn, ##__VA_ARGS__)

namespace controls {

using platform::com::BSTR;
using platform::com::Bstr;
using platform::com::ComPtr;
using platform::com::HRESULT;
using platform::com::IID;
using platform::com::Variant;
using platform::com::VARIANT;

using tarnwick::kErrInitControl;  // object not created
using tarnwick::kErrUnknown;      // an exception inside the adapter

class ComCallError : public std::runtime_error {
 public:
  explicit ComCallError(HRESULT hr);
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// Throws ComCallError for a failed HRESULT.
void Check(HRESULT hr);

// Runs one adapter operation. An exception, a failed control call's or the agent's own, is logged
// under `fn` (followed by `note`, when given) and answered by `fallback`: nothing an adapter does
// throws into its handler.
template <class Operation, class Fallback>
int Guard(const char* fn, Operation&& operation, Fallback&& fallback, const char* note) {
  try {
    return operation();
  } catch (const std::exception& e) {
    if (note)
      CTL_LOG(fn, "%s, %s", e.what(), note);
    else
      CTL_LOG(fn, "%s", e.what());
  } catch (...) {
    if (note)
      CTL_LOG(fn, "exception, %s", note);
    else
      CTL_LOG(fn, "exception");
  }
  return fallback();
}

// The guard of most operations: an exception is answered with kErrUnknown.
template <class Operation>
int Guard(const char* fn, Operation&& operation) {
  return Guard(
      fn, std::forward<Operation>(operation), [] { return int{kErrUnknown}; }, nullptr);
}

// 0 with the object, or kErrInitControl after logging why under `fn`. Both steps are tested apart,
// so the log tells a malformed class id from a class that is not registered or not loadable.
int CreateObject(const char* fn, const char* clsidText, const IID& iid, void** object);

template <class I>
int CreateObject(const char* fn, ComPtr<I>* object) {
  return CreateObject(fn, I::kClsid, I::kIid, object->putVoid());
}

template <class I>
std::string GetText(I* object, HRESULT (I::*method)(BSTR*)) {
  Bstr result;
  Check((object->*method)(result.out()));
  return result.toAnsi();
}

template <class I>
std::string GetTextArg(I* object, HRESULT (I::*method)(BSTR, BSTR*), const std::string& arg) {
  Bstr result;
  Check((object->*method)(Bstr::fromAnsi(arg).get(), result.out()));
  return result.toAnsi();
}

template <class I>
int32_t GetInt(I* object, HRESULT (I::*method)(int32_t*)) {
  int32_t result = 0;
  Check((object->*method)(&result));
  return result;
}

template <class I>
void PutText(I* object, HRESULT (I::*method)(BSTR), const std::string& text) {
  Check((object->*method)(Bstr::fromAnsi(text).get()));
}

// A soft failure explained by the object's last error: its code, or `ownCode` when it reports 0
// (a failed call is never answered as success); its text, or `ownText` when it gives none.
template <class I>
int32_t Explain(I* object, int32_t ownCode, const char* ownText, std::string* errText) {
  const int32_t code = GetInt(object, &I::LastErrorCode);
  std::string text = GetText(object, &I::LastErrorText);
  *errText = text.empty() ? std::string(ownText) : text;
  return code != 0 ? code : ownCode;
}

// Declared before an operation's objects, so that they are released first and the control's
// library can then be unloaded when nothing else holds it.
class FreeUnusedLibrariesOnExit {
 public:
  FreeUnusedLibrariesOnExit() = default;
  ~FreeUnusedLibrariesOnExit();
  FreeUnusedLibrariesOnExit(const FreeUnusedLibrariesOnExit&) = delete;
  FreeUnusedLibrariesOnExit& operator=(const FreeUnusedLibrariesOnExit&) = delete;
  void dismiss() { armed_ = false; }

 private:
  bool armed_ = true;
};

// Zeroes the characters of a BSTR; for PINs and keys before their copy is freed.
void WipeBstr(BSTR text);

// A PIN or key as a BSTR, wiped when it goes.
class SecretBstr {
 public:
  explicit SecretBstr(const std::string& ansi) : text_(Bstr::fromAnsi(ansi)) {}
  ~SecretBstr() { WipeBstr(text_.get()); }
  SecretBstr(const SecretBstr&) = delete;
  SecretBstr& operator=(const SecretBstr&) = delete;
  BSTR get() const { return text_.get(); }

 private:
  Bstr text_;
};

// A PIN or key as a VARIANT of type BSTR, wiped when it goes.
class SecretVariant {
 public:
  explicit SecretVariant(const std::string& ansi) : value_(Variant::fromAnsi(ansi)) {}
  ~SecretVariant() { WipeBstr(value_.get().bstrVal); }
  SecretVariant(const SecretVariant&) = delete;
  SecretVariant& operator=(const SecretVariant&) = delete;
  const VARIANT& get() const { return value_.get(); }

 private:
  Variant value_;
};

}  // namespace controls
