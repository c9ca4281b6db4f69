#pragma once
// The interface of the small server library the tests activate.
#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"

namespace comtest {

using namespace platform::com;

inline constexpr CLSID CLSID_Counter = guidLiteral("{5C0A7F3E-2B61-4E0D-9A43-7D2E10C6B501}");
inline constexpr const char* kCounterProgId = "VelmoraTest.Counter";

class ICounter : public IDispatch {
 public:
  static constexpr IID kIid = guidLiteral("{5C0A7F3E-2B61-4E0D-9A43-7D2E10C6B502}");
  virtual HRESULT Add(int32_t amount, int32_t* total) = 0;  // 1
  virtual HRESULT Echo(BSTR text, BSTR* result) = 0;        // 2
  virtual HRESULT Fail() = 0;                               // 3: answers E_FAIL

 protected:
  ~ICounter() = default;
};

}  // namespace comtest
