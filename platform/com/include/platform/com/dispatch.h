#pragma once
// IDispatch: the four methods that follow IUnknown's three in every dual interface. Callers here
// use the interfaces' own methods after these seven; the late-bound road is kept for its layout.
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

using DISPID = int32_t;
using LCID = uint32_t;

struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

class IDispatch : public IUnknown {
 public:
  static constexpr IID kIid = IID_IDispatch;
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, void** typeInfo) = 0;
  virtual HRESULT GetIDsOfNames(const IID& riid, char16_t** names, uint32_t count, LCID lcid,
                                DISPID* dispIds) = 0;
  virtual HRESULT Invoke(DISPID dispId, const IID& riid, LCID lcid, uint16_t flags,
                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                         uint32_t* argError) = 0;

 protected:
  ~IDispatch() = default;
};

}  // namespace platform::com
