#pragma once
// IUnknown and IClassFactory as the binary layout a COM client relies on: abstract classes whose
// virtual methods sit in the vtable in the Windows order. No virtual destructor: it would take a
// vtable slot. Objects free themselves when their reference count falls to zero.
#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform::com {

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& riid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  static constexpr IID kIid = IID_IClassFactory;
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** object) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

}  // namespace platform::com
