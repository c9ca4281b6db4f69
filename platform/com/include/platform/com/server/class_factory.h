#pragma once
// The class factory of one class of a server library: CreateInstance makes a new T (which starts
// with one reference), asks it for the wanted interface and drops the starting reference.
#include <atomic>
#include <new>

#include "platform/com/server/module_count.h"
#include "platform/com/unknown.h"

namespace platform::com::server {

template <class T>
class ClassFactory final : public IClassFactory {
 public:
  ClassFactory() { objectCreated(); }

  HRESULT QueryInterface(const IID& riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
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

  HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    T* instance = new (std::nothrow) T();  // owned by its reference count from here on
    if (!instance) return E_OUTOFMEMORY;
    const HRESULT hr = instance->QueryInterface(riid, object);
    instance->Release();
    return hr;
  }
  HRESULT LockServer(int32_t lock) override {
    lockServer(lock != 0);
    return S_OK;
  }

 private:
  ~ClassFactory() { objectDestroyed(); }
  std::atomic<uint32_t> refs_{1};
};

// DllGetClassObject's work for one class: a new factory asked for `riid`.
template <class T>
HRESULT getClassObject(const IID& riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* factory = new (std::nothrow) ClassFactory<T>();  // owned by its reference count
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

}  // namespace platform::com::server
