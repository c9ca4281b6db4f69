#pragma once
// Base of a server's objects: a reference count that frees the object at zero, QueryInterface for
// IUnknown, IDispatch and the one interface I (which names its IID as I::kIid), and the late-bound
// IDispatch methods answered as not implemented (callers go through the interface's own methods).
#include <atomic>

#include "platform/com/dispatch.h"
#include "platform/com/server/module_count.h"

namespace platform::com::server {

template <class I>
class DispatchObject : public I {
 public:
  DispatchObject() { objectCreated(); }
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  HRESULT QueryInterface(const IID& riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == I::kIid) {
      *object = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, void** typeInfo) override {
    if (typeInfo) *typeInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const IID&, char16_t**, uint32_t, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 uint32_t*) override {
    return E_NOTIMPL;
  }

 protected:
  // Objects are freed only by Release; the count of live objects is the library's unload test.
  virtual ~DispatchObject() { objectDestroyed(); }

 private:
  std::atomic<uint32_t> refs_{1};
};

}  // namespace platform::com::server
